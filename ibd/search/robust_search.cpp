#include "robust_search.h"

#include <new>

#include "errors.h"
#include "smoothing.h"

namespace corvan {

namespace {

// The markers pass through the smoother, which hands each one on, smoothed,
// `context` markers later; the engine sweeps what it hands on.
class RobustSegments : public SiteSearch {
public:
    RobustSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                   SegmentWriter& writer, EngineSearch& engine)
        : search_(*engine.longMatches), limit_(settings.thresholds, sites) {
        const SmoothingSettings& smoothing = settings.robustness.smoothing;
        if (smoothing.context > 0) {
            try {
                smoother_.reset(new Smoother(engine.M, smoothing));
            } catch (const std::bad_alloc&) {
                storageOutOfMemory(engine.M, static_cast<long long>(
                                                 Smoother::storageBytes(engine.M, smoothing.context)));
            }
        }
        engine.sink.aim(writer);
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
    }
    void abandon() override { search_.flush(); }
    void saveState(SweepState& into) const override { search_.saveState(into); }

private:
    void take(const unsigned char* codes) {
        if (smoother_) codes = smoother_->push(codes);
        if (codes) sweep(codes);
    }
    // The engine moves on to the next marker, reporting the segments that
    // end at the one before the marker it is at.
    void sweep(const unsigned char* codes) {
        if (swept_ == 0) {
            search_.begin(codes);
        } else {
            search_.site(limit_.at(swept_ - 2), codes);
        }
        ++swept_;
    }

    std::unique_ptr<Smoother> smoother_;
    LongMatchSearch& search_;
    LengthLimit limit_;
    int swept_ = 0;  // markers handed to the engine
};

}  // namespace

std::unique_ptr<SiteSearch> robustSearch(const SearchSettings& settings,
                                         const ChromosomeSites& sites, SegmentWriter& writer,
                                         EngineSearch& engine) {
    return std::make_unique<RobustSegments>(settings, sites, writer, engine);
}

}  // namespace corvan
