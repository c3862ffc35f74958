#include "robust_search.h"

#include <new>
#include <vector>

#include "errors.h"
#include "robust_joins.h"
#include "smoothing.h"

namespace corvan {

namespace {

// The first haplotype of each diploid sample.
std::vector<int> diploidSamples(const SampleTable& samples) {
    std::vector<int> firsts;
    for (int h = 0; h + 1 < samples.haplotypes(); ++h) {
        if (samples.sampleOf(h) == samples.sampleOf(h + 1)) firsts.push_back(h++);
    }
    return firsts;
}

// The smoother of the settings, or none when they ask for nothing of it.
std::unique_ptr<Smoother> smootherOf(const SmoothingSettings& settings, const SampleTable& samples) {
    const int M = samples.haplotypes();
    if (settings.context == 0 || (settings.support == 0 && settings.switchSupport == 0)) return nullptr;
    try {
        return std::make_unique<Smoother>(M, settings, diploidSamples(samples));
    } catch (const std::bad_alloc&) {
        storageOutOfMemory(M, static_cast<long long>(Smoother::storageBytes(M, settings.context)));
    }
}

// The markers pass through the smoother, which hands each one on, smoothed,
// `context` markers later; the engine finds the pieces on what it hands
// on, and the joiner joins them into segments. A site's pieces are all
// handed over before the joiner closes the segments that can no longer grow.
class RobustSegments : public SiteSearch {
public:
    RobustSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                   SegmentWriter& writer, EngineSearch& engine)
        : search_(*engine.longMatches),
          pieces_(SegmentJoiner::pieceThresholds(settings.robustness.joins)),
          limit_(pieces_, sites),
          smoother_(smootherOf(settings.robustness.smoothing, writer.samples())),
          joiner_(settings.robustness.joins, settings.thresholds, sites, writer, smoother_.get()),
          codes_(static_cast<std::size_t>(engine.M)) {
        engine.sink.aim(joiner_);
    }

    void begin(const unsigned char* codes, const SweepState*) override {
        if (smoother_) smoother_->begin();
        take(codes);
    }
    void site(int, const unsigned char* next) override { take(next); }
    void last(int) override {
        if (smoother_) {
            while (const unsigned char* codes = smoother_->drain()) sweep(codes);
        }
        const int limitBefore = limit_.at(swept_ - 2);
        const int limitAtEnd = limit_.at(swept_ - 1);
        search_.lastSite(limitBefore, limitAtEnd);
        search_.flush();
        joiner_.finish();
    }
    // Open segments might still have grown: they are left out.
    void abandon() override {}
    void saveState(SweepState& into) const override { search_.saveState(into); }

private:
    void take(const unsigned char* codes) {
        if (smoother_) codes = smoother_->push(codes);
        if (codes) sweep(codes);
    }
    // The engine moves on to the next marker, reporting the pieces that end
    // before the marker it is at; then the joiner ends that marker.
    void sweep(const unsigned char* codes) {
        if (swept_ > 0) {
            search_.site(limit_.at(swept_ - 2), codes);
            search_.flush();
            joiner_.endSite(swept_ - 1, codes_.data());
        } else {
            search_.begin(codes);
        }
        codes_.assign(codes, codes + codes_.size());
        ++swept_;
    }

    LongMatchSearch& search_;
    const Thresholds pieces_;
    LengthLimit limit_;
    const std::unique_ptr<Smoother> smoother_;
    SegmentJoiner joiner_;
    std::vector<unsigned char> codes_;  // of the marker the engine is at
    int swept_ = 0;                     // markers handed to the engine
};

}  // namespace

std::unique_ptr<SiteSearch> robustSearch(const SearchSettings& settings,
                                         const ChromosomeSites& sites, SegmentWriter& writer,
                                         EngineSearch& engine) {
    return std::make_unique<RobustSegments>(settings, sites, writer, engine);
}

}  // namespace corvan
