// How corvan-ibd shares a run's threads out, from --threads N: decided
// here alone, and the --threads text of its --help made from the same
// rules.
#ifndef CORVAN_THREAD_PLAN_H
#define CORVAN_THREAD_PLAN_H

#include <cstddef>
#include <string>

namespace corvan {

struct ThreadPlan {
    // The threaded sweep's (one more thread writes their lines in order),
    // and the most working storage they hold together: where a panel's
    // haplotypes make theirs more, fewer sweep (sweepingThreads).
    int sweeping;
    std::size_t sweepingStorage;
    // corvan-ibd's BGZF writer's, per .gz output.
    int compressing;
    // Those that inflate and parse VCF text without --region.
    int textParsing;
    // htslib's pool, for --to-vcf's writer.
    int htslib;
};

// threads: the run's, 1 or more.
ThreadPlan threadPlan(int threads);

// The sweeping threads for a panel whose sweep takes storageBytes of
// working storage on each: planned, but no more than storage holds (a
// plan's sweeping and sweepingStorage), and at least two.
int sweepingThreads(int planned, std::size_t storage, std::size_t storageBytes);

// The --threads option's help in --help, as the option table holds it: its
// lines without their indent, with no line feed after the last.
std::string threadsHelp();

}  // namespace corvan

#endif
