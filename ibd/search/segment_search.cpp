#include "segment_search.h"

#include <memory>

#include "segment_steps.h"

namespace corvan {

namespace {

// The sweep on the calling thread, site by site as the records come.
class SerialSweep : public SiteSink {
public:
    SerialSweep(const SearchSettings& settings, SegmentWriter& writer)
        : settings_(settings), writer_(writer) {}

    void start(const SampleTable& samples) override {
        engine_.reset(new EngineSearch(samples.haplotypes(), settings_));
        if (settings_.layout == Layout::table) writer_.writeHeader();
    }

    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                         const RecordInput& record) override {
        search_.reset();
        sites_ = sites;
        search_ = siteSearch(settings_, *sites, writer_, *engine_);
        writer_.startChromosome(*sites);
        search_->begin(record.codes());
        k_ = 0;
    }
    void addSite(const RecordInput& record) override { search_->site(k_++, record.codes()); }
    void endChromosome() override {
        search_->last(k_);
        search_.reset();
    }
    void stopBeforeError() override {
        if (search_) search_->abandon();
    }
    long long lines() const override { return writer_.lines(); }

private:
    const SearchSettings& settings_;
    SegmentWriter& writer_;
    std::unique_ptr<EngineSearch> engine_;
    std::shared_ptr<ChromosomeSites> sites_;
    std::unique_ptr<SiteSearch> search_;
    int k_ = 0;  // the current site
};

}  // namespace

SearchSummary findSegments(RecordInput& input, const SearchSettings& settings,
                           SegmentWriter& writer, Progress& progress) {
    SerialSweep sweep(settings, writer);
    return readSites(input, settings, sweep, progress);
}

}  // namespace corvan
