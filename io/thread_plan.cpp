#include "thread_plan.h"

#include <algorithm>

namespace corvan {

namespace {

// The sweep goes on the run's threads up to this many, then half of them:
// the compressing threads, as many as the run's, are what most runs wait
// for, and more sweeping threads only take cores from them.
constexpr int kSweepingUpTo = 6;
// VCF text goes on the run's threads up to this many, then a third of
// them: text is inflated and parsed several times faster than it is swept,
// and more text threads only queue on one another.
constexpr int kTextUpTo = 4;
// The working storage of all the sweeping threads, per thread of the run.
// The lines of a site grow with the pairs of haplotypes and its sweep with
// the haplotypes: in large panels the run waits on the output of the
// lines, compressed on all the run's threads, and more sweeping threads
// would only hold more storage while they wait for room for their text
// (docs/performance.md, biobank-shaped panels).
constexpr std::size_t kSweepingStoragePerThread = std::size_t(32) << 20;

}  // namespace

ThreadPlan threadPlan(int threads) {
    ThreadPlan plan;
    plan.sweeping = std::min(threads, std::max(kSweepingUpTo, threads / 2));
    plan.sweepingStorage = kSweepingStoragePerThread * static_cast<std::size_t>(threads);
    plan.compressing = threads;
    plan.textParsing = std::min(threads, std::max(kTextUpTo, (threads + 2) / 3));
    plan.htslib = threads;
    return plan;
}

int sweepingThreads(int planned, std::size_t storage, std::size_t storageBytes) {
    const std::size_t held = storage / std::max<std::size_t>(storageBytes, 1);
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(planned), std::max<std::size_t>(held, 2)));
}

std::string threadsHelp() {
    const std::string sweeping = std::to_string(kSweepingUpTo);
    const std::string text = std::to_string(kTextUpTo);
    return "threads: the sweep of each chromosome is cut into ranges\n"
           "swept at the same time on up to " + sweeping + " (N/2 beyond " + std::to_string(2 * kSweepingUpTo) +
           ";\n"
           "--tolerant and --robust sweep in stages instead), BGZF is\n"
           "written on N and VCF text read on up to " + text + " (N/3 beyond\n" +
           std::to_string(3 * kTextUpTo) + "); the output is the same for every N. 0 takes every\n"
           "core; more than the cores takes the cores (default 1)";
}

}  // namespace corvan
