// corvan-ibd's sweep on one thread: the sites that the reader hands over,
// chromosome by chromosome, through one of the engine's searches, with the
// length thresholds turned into the engine's per-site limit.
#ifndef CORVAN_SEGMENT_SEARCH_H
#define CORVAN_SEGMENT_SEARCH_H

#include <memory>

#include "ibd_input.h"
#include "progress.h"
#include "search_settings.h"
#include "segment_steps.h"
#include "segment_writer.h"
#include "site_reader.h"

namespace corvan {

// The mode's search of each chromosome, site by site as they are handed
// over, all on one thread: the reader's, or one stage of the threads
// (staged_sweep.h).
class SerialSweep {
public:
    SerialSweep(const SearchSettings& settings, const SegmentOutputs& outputs);

    // Writes the header. Throws OutOfMemory.
    void start(const SampleTable& samples);
    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites, const unsigned char* codes);
    void addSite(const unsigned char* codes);
    void endChromosome();
    // The sites stop before the chromosome's last: the outputs keep the
    // whole lines found before.
    void abandon();
    // Hands every line written to the outputs.
    void finish();

    long long cutWalks() const { return cutWalks_; }
    long long lines() const { return writer_->lines(); }
    SegmentWriter& writer() { return *writer_; }
    EngineSearch& engine() { return *engine_; }

private:
    const SearchSettings& settings_;
    const SegmentOutputs outputs_;
    std::unique_ptr<EngineSearch> engine_;
    std::unique_ptr<SegmentWriter> writer_;
    std::shared_ptr<ChromosomeSites> sites_;
    std::unique_ptr<SiteSearch> search_;
    int k_ = 0;  // the current site
    long long cutWalks_ = 0;
};

// The warning of a run whose tolerant backward walks the window cut short.
void warnOfCutWalks(long long cutWalks, SearchSummary& summary);

// Sweeps every record of input and writes the segments found to outputs,
// all of them handed over on return (on an error, those before it). A
// chromosome is one sweep; its records come together, in non-decreasing
// position. Fills summary as it goes (readSites). Throws InputError,
// OutputError, OutOfMemory.
void findSegments(RecordInput& input, const SearchSettings& settings, const SegmentOutputs& outputs,
                  Progress& progress, SearchSummary& summary);

}  // namespace corvan

#endif
