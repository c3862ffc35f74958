/*
 * Steps the run's sites through the engine on the calling thread: the reader calls the sink, which
 * passes each record's codes to the sweep, and the sweep hands them to the current chromosome's
 * search. One engine and one writer, made once the samples are known, serve the whole run, while
 * the search is made anew for each chromosome. So start must come before startChromosome, and
 * finish last, since it flushes the writer.
 */
#include "segment_search.h"

#include <memory>
#include <string>

namespace corvan {

SerialSweep::SerialSweep(const SearchSettings& settings, const SegmentOutputs& outputs)
    : settings_(settings), outputs_(outputs) {}

void SerialSweep::start(const SampleTable& samples) {
    engine_.reset(new EngineSearch(samples.haplotypes(), settings_));
    writeHeader(outputs_);
    writer_.reset(new SegmentWriter(outputs_.layout, samples, *outputs_.out, outputs_.hbd));
}

void SerialSweep::startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                                  const unsigned char* codes) {
    search_.reset();
    // The search reads these sites by reference while the reader still appends to them, so the
    // sweep shares their ownership.
    sites_ = sites;
    search_ = siteSearch(settings_, *sites, *writer_, *engine_);
    writer_->startChromosome(*sites);
    search_->begin(codes);
    k_ = 0;
}

// The engine takes the next site's codes to step past the current one: three sites give begin,
// site(0), site(1), then last(2).
void SerialSweep::addSite(const unsigned char* codes) { search_->site(k_++, codes); }

void SerialSweep::endChromosome() {
    search_->last(k_);
    cutWalks_ += search_->cutWalks();
    search_.reset();
}

void SerialSweep::abandon() {
    if (search_) search_->abandon();
    search_.reset();
}

// There is no writer yet when the input fails before start, as on a file with no records.
void SerialSweep::finish() {
    if (writer_) writer_->flush();
}

void warnOfCutWalks(long long cutWalks, SearchSummary& summary) {
    if (cutWalks == 0) return;
    summary.warnings.push_back(
        "--tolerant: seeds whose backward extension reached the first marker still held and "
        "stopped there, where hap-ibd's may go on: " +
        std::to_string(cutWalks));
}

namespace {

// The sweep on the calling thread, site by site as the records come.
class SerialSites : public SiteSink {
public:
    SerialSites(const SearchSettings& settings, const SegmentOutputs& outputs)
        : sweep_(settings, outputs) {}

    void start(const SampleTable& samples) override { sweep_.start(samples); }
    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                         const RecordInput& record) override {
        sweep_.startChromosome(sites, record.codes());
    }
    void addSite(const RecordInput& record) override { sweep_.addSite(record.codes()); }
    void endChromosome() override { sweep_.endChromosome(); }
    void stopBeforeError() override {
        sweep_.abandon();
        sweep_.finish();
    }
    long long lines() const override { return sweep_.lines(); }

    SerialSweep& sweep() { return sweep_; }

private:
    SerialSweep sweep_;
};

}  // namespace

void findSegments(RecordInput& input, const SearchSettings& settings, const SegmentOutputs& outputs,
                  Progress& progress, SearchSummary& summary) {
    SerialSites sites(settings, outputs);
    readSites(input, settings, sites, progress, summary);
    sites.sweep().finish();
    warnOfCutWalks(sites.sweep().cutWalks(), summary);
}

}  // namespace corvan
