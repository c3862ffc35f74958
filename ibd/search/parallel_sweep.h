// corvan-ibd's sweep on several threads: each chromosome cut into ranges of
// sites swept at the same time and joined exactly, their lines formatted on
// the same threads and written in order by one more. The output is the
// one-thread sweep's, byte for byte, up to an error too.
//
// Memory: per sweeping thread, a search's working storage for M
// haplotypes and a site's codes (M bytes), three sweep states (8 bytes per
// haplotype each), a join's (24 bytes per haplotype), a sort's (44 bytes
// per haplotype, and keys of at most 1.25 bytes per haplotype and site of a
// range: a bit for two alleles) and a buffer of 256 KB of text per output,
// handed to the writer whole as a piece (the search's and the sort's only
// while it sweeps or sorts, then passed on); per range in flight (at most twice
// the threads), its codes (M bits for each of its sites + 1 with two
// alleles, M bytes for any other with room for as many more; handed on to
// the ranges after it once it is swept) and at most 32 pieces of text of
// 256 KB, for both outputs together, whose buffers are kept for the pieces
// to come.
#ifndef CORVAN_PARALLEL_SWEEP_H
#define CORVAN_PARALLEL_SWEEP_H

#include <memory>
#include <thread>
#include <vector>

#include "ibd_input.h"
#include "progress.h"
#include "range_codes.h"
#include "search_settings.h"
#include "segment_writer.h"
#include "site_reader.h"

namespace corvan {

struct Range;

// The sites per range for M haplotypes: requested when it is positive.
int sitesPerRange(int M, int requested);
// Adds a record's codes as the input holds them: its row of bits, which the
// text threads of a VCF input have packed already, or its bytes.
void addCodes(RangeCodes& codes, const RecordInput& record);

class ParallelSweep : public SiteSink {
public:
    // On settings.sweepingThreads threads, or fewer as their storage for
    // the samples' haplotypes fits in settings.sweepingStorage, in ranges of
    // settings.rangeSites as for sitesPerRange.
    ParallelSweep(const SearchSettings& settings, const SegmentOutputs& outputs);
    ~ParallelSweep() override;
    ParallelSweep(const ParallelSweep&) = delete;
    ParallelSweep& operator=(const ParallelSweep&) = delete;

    void start(const SampleTable& samples) override;
    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                         const RecordInput& record) override;
    void addSite(const RecordInput& record) override;
    void endChromosome() override;
    void stopBeforeError() override;
    long long lines() const override;
    // The ranges swept unsorted, once finished.
    int rangesSweptUnsorted() const;

    // Waits until every line is written; throws the first error of a thread
    // (OutputError, OutOfMemory).
    void finish();
    // In a handler of std::bad_alloc: throws OutOfMemory, whose message says
    // what the working storage comes to on all the threads.
    [[noreturn]] void rethrowOutOfMemory() const;

    class Shared;

private:
    void openRange(const std::shared_ptr<ChromosomeSites>& sites, int first,
                   const RecordInput& record);
    void submit();

    std::unique_ptr<Shared> shared_;
    std::vector<std::thread> threads_;  // the writer
    int sites_ = 0;                     // per range
    std::unique_ptr<Range> current_;    // being read
    // The room to map for a range's codes, and the buffers made in all.
    std::size_t codesBytes_ = 0;
    int codeBuffers_ = 0;
};

// findSegments on settings.sweepingThreads sweeping threads and one that
// writes. Throws InputError, OutputError, OutOfMemory.
void findSegmentsInParallel(RecordInput& input, const SearchSettings& settings,
                            const SegmentOutputs& outputs, Progress& progress,
                            SearchSummary& summary);

}  // namespace corvan

#endif
