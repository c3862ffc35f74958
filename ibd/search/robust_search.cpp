/*
 * Runs one chromosome's markers through an optional smoother into the engine, whose exact pieces
 * go straight to a joiner as its sink. The smoother may hold markers back, so the engine's half
 * counts the markers it receives itself and ignores the caller's site numbers. The order of calls
 * is begin, site for each further marker, then last, which empties the smoother before the final
 * pieces are reported.
 */
#include "robust_search.h"

#include <new>
#include <vector>

#include "errors.h"

namespace corvan {

bool smooths(const SmoothingSettings& settings) {
    return settings.context > 0 && (settings.support > 0 || settings.switchSupport > 0);
}

// Relies on a sample's two haplotypes being adjacent. The extra h++ steps over the second of a
// pair: with samples A A B C C the result is 0 and 3, and the single B is left out.
std::vector<int> diploidSamples(const SampleTable& samples) {
    std::vector<int> firsts;
    for (int h = 0; h + 1 < samples.haplotypes(); ++h) {
        if (samples.sampleOf(h) == samples.sampleOf(h + 1)) firsts.push_back(h++);
    }
    return firsts;
}

std::unique_ptr<Smoother> smootherOf(const SmoothingSettings& settings, const SampleTable& samples) {
    const int M = samples.haplotypes();
    if (!smooths(settings)) return nullptr;
    try {
        return std::make_unique<Smoother>(M, settings, diploidSamples(samples));
    } catch (const std::bad_alloc&) {
        storageOutOfMemory(M, static_cast<long long>(Smoother::storageBytes(M, settings.context)));
    }
}

PieceJoins::PieceJoins(const SearchSettings& settings, const ChromosomeSites& sites,
                       SegmentWriter& writer, EngineSearch& engine, const PhaseRepairs* repairs)
    : search_(*engine.longMatches),
      pieces_(SegmentJoiner::pieceThresholds(settings.robustness.joins)),
      limit_(pieces_, sites),
      joiner_(settings.robustness.joins, settings.thresholds, sites, writer, repairs),
      codes_(static_cast<std::size_t>(engine.M)) {
    engine.sink.aim(joiner_);
}

// The engine moves on to the next marker, reporting the pieces that end
// before the marker it is at; then the joiner ends that marker.
void PieceJoins::sweep(const unsigned char* codes) {
    // Here swept_ - 1 is the marker the engine is at, and codes belongs to marker swept_. The
    // flush must come before endSite, which closes segments on the assumption that the pieces
    // reported at that marker have arrived.
    if (swept_ > 0) {
        search_.site(limit_.at(swept_ - 2), codes);
        search_.flush();
        joiner_.endSite(swept_ - 1, codes_.data());
    } else {
        search_.begin(codes);
    }
    // Replaced only now, because endSite above compares the pairs at the previous marker.
    codes_.assign(codes, codes + codes_.size());
    ++swept_;
}

void PieceJoins::finish() {
    const int limitBefore = limit_.at(swept_ - 2);
    const int limitAtEnd = limit_.at(swept_ - 1);
    search_.lastSite(limitBefore, limitAtEnd);
    search_.flush();
    joiner_.finish();
}

namespace {

// The markers pass through the smoother, which hands each one on, smoothed,
// `context` markers later, to the engine's half.
class RobustSegments : public SiteSearch {
public:
    RobustSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                   SegmentWriter& writer, EngineSearch& engine)
        : smoother_(smootherOf(settings.robustness.smoothing, writer.samples())),
          joins_(settings, sites, writer, engine, smoother_ ? &smoother_->repairs() : nullptr) {}

    void begin(const unsigned char* codes, const SweepState*) override {
        if (smoother_) smoother_->begin();
        take(codes);
    }
    void site(int, const unsigned char* next) override { take(next); }
    // Markers still held in the smoother must reach the engine before finish, which treats the
    // last one swept as the chromosome's end.
    void last(int) override {
        if (smoother_) {
            while (const unsigned char* codes = smoother_->drain()) joins_.sweep(codes);
        }
        joins_.finish();
    }
    // Open segments might still have grown: they are left out.
    void abandon() override {}
    void saveState(SweepState& into) const override { joins_.saveState(into); }

private:
    void take(const unsigned char* codes) {
        if (smoother_) codes = smoother_->push(codes);
        if (codes) joins_.sweep(codes);
    }

    // Declared before joins_, which keeps a pointer to its repairs: it is built first and
    // destroyed last.
    const std::unique_ptr<Smoother> smoother_;
    PieceJoins joins_;
};

}  // namespace

std::unique_ptr<SiteSearch> robustSearch(const SearchSettings& settings,
                                         const ChromosomeSites& sites, SegmentWriter& writer,
                                         EngineSearch& engine) {
    return std::make_unique<RobustSegments>(settings, sites, writer, engine);
}

}  // namespace corvan
