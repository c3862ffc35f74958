#include "segment_search.h"

#include <memory>
#include <string>

#include "segment_steps.h"

namespace corvan {

namespace {

// The sweep on the calling thread, site by site as the records come.
class SerialSweep : public SiteSink {
public:
    SerialSweep(const SearchSettings& settings, const SegmentOutputs& outputs)
        : settings_(settings), outputs_(outputs) {}

    void start(const SampleTable& samples) override {
        engine_.reset(new EngineSearch(samples.haplotypes(), settings_));
        writeHeader(outputs_);
        writer_.reset(new SegmentWriter(outputs_.layout, samples, *outputs_.out, outputs_.hbd));
    }

    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                         const RecordInput& record) override {
        search_.reset();
        sites_ = sites;
        search_ = siteSearch(settings_, *sites, *writer_, *engine_);
        writer_->startChromosome(*sites);
        search_->begin(record.codes());
        k_ = 0;
    }
    void addSite(const RecordInput& record) override { search_->site(k_++, record.codes()); }
    void endChromosome() override {
        search_->last(k_);
        cutWalks_ += search_->cutWalks();
        search_.reset();
    }
    // The outputs keep the whole lines found before the error.
    void stopBeforeError() override {
        if (search_) search_->abandon();
        finish();
    }
    long long cutWalks() const { return cutWalks_; }
    long long lines() const override { return writer_->lines(); }

    // Hands every line written to the outputs.
    void finish() {
        if (writer_) writer_->flush();
    }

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

}  // namespace

void findSegments(RecordInput& input, const SearchSettings& settings, const SegmentOutputs& outputs,
                  Progress& progress, SearchSummary& summary) {
    SerialSweep sweep(settings, outputs);
    readSites(input, settings, sweep, progress, summary);
    sweep.finish();
    if (sweep.cutWalks() > 0) {
        summary.warnings.push_back(
            "--tolerant: seeds whose backward extension reached the first marker still held and "
            "stopped there, where hap-ibd's may go on: " +
            std::to_string(sweep.cutWalks()));
    }
}

}  // namespace corvan
