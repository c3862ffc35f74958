/*
 * Turns the sites of one chromosome or range into engine steps and routes the matches to the
 * mode's receiver. siteSearch picks the search; those here aim the engine's shared sink at the
 * writer, a filter or the seed receivers, and are then driven by begin, site for the sites before
 * the last, and last or abandon. The engine may hold matches until flush, so they must be flushed
 * before the sink is aimed elsewhere.
 */
#include "segment_steps.h"

#include <memory>
#include <new>

#include "errors.h"
#include "robust_search.h"
#include "seed_extension.h"

namespace corvan {

[[noreturn]] void outOfMemory(int M) {
    storageOutOfMemory(M, static_cast<long long>(LongMatchSearch::storageBytes(M, kMaxAlleleCodes)));
}

namespace {

// Begins search at the sites' first, from the state there when they start
// part-way along the chromosome.
void beginAt(SweepSearch& search, const unsigned char* codes, const SweepState* from) {
    if (from) {
        search.begin(codes, *from);
    } else {
        search.begin(codes);
    }
}

// Every segment that meets the thresholds.
class AllSegments : public SiteSearch {
public:
    // The first site asks for the limit at the site before it, hence firstSite - 1; for firstSite
    // 0 that is -1, where no start qualifies.
    AllSegments(const SearchSettings& settings, const ChromosomeSites& sites, SegmentWriter& writer,
                EngineSearch& engine, int firstSite)
        : search_(*engine.longMatches), limit_(settings.thresholds, sites, firstSite - 1) {
        engine.sink.aim(writer);
    }

    void begin(const unsigned char* codes, const SweepState* from) override {
        beginAt(search_, codes, from);
    }
    // Matches that break off at k end at k - 1, so the limit is taken there: with a minimum of 3
    // sites alone, site 5 uses at(4) = 4 - 3 + 1 = 2, and 2..4 just qualifies.
    void site(int k, const unsigned char* next) override { search_.site(limit_.at(k - 1), next); }
    void last(int k) override {
        // In this order: the limit moves forward only.
        const int limitBefore = limit_.at(k - 1);
        const int limitAtEnd = limit_.at(k);
        search_.lastSite(limitBefore, limitAtEnd);
        search_.flush();
    }
    void abandon() override { search_.flush(); }
    void saveState(SweepState& into) const override { search_.saveState(into); }

private:
    LongMatchSearch& search_;
    LengthLimit limit_;
};

class SetMaximalSegments : public SiteSearch {
public:
    SetMaximalSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                       SegmentWriter& writer, EngineSearch& engine)
        : filter_(settings, sites, writer), search_(*engine.setMaximal) {
        engine.sink.aim(filter_);
    }

    void begin(const unsigned char* codes, const SweepState* from) override {
        beginAt(search_, codes, from);
    }
    // Flushed at each site, so that both sides' reports of a segment are in the filter when
    // endSite sorts them and drops the duplicate.
    void site(int, const unsigned char* next) override {
        search_.site(next);
        search_.flush();
        filter_.endSite();
    }
    void last(int) override {
        search_.lastSite();
        search_.flush();
        filter_.endSite();
    }
    // Each site's matches are out already.
    void abandon() override {}
    void saveState(SweepState& into) const override { search_.saveState(into); }

private:
    SetMaximalFilter filter_;
    SetMaxSearch& search_;
};

}  // namespace

// limit_ keeps a reference to its thresholds, so it gets the member seed_, declared before it, and
// not the result of seed().
TolerantSegments::TolerantSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                                   EngineSearch& engine, SeedSink& seeds)
    : sink_(engine.sink),
      seed_(settings.tolerance.seed()),
      seeds_(seeds),
      search_(*engine.longMatches),
      limit_(seed_, sites) {}

void TolerantSegments::begin(const unsigned char* codes, const SweepState*) {
    seeds_.addMarker(codes, 0);
    search_.begin(codes);
}

// Starts above limitBefore_ and up to limit reach the seed length at k - 1. They are reported
// before the ends, because a seed may do both here and what is noted by pair on reaching is needed
// at its end. With a minimum of 3 markers alone, site 5 has limits 1 and 2: it reports start 2,
// then tells seeds_ that later seeds start at 3 or after.
void TolerantSegments::site(int k, const unsigned char* next) {
    const int limit = limitAt(k - 1);
    reportReaching(limitBefore_, limit);
    sink_.aim(seeds_.ending());
    search_.site(limit, next);
    search_.flush();
    seeds_.addMarker(next, limit + 1);
    limitBefore_ = limit;
}

// The seeds that reach their length only with the last marker are
// reported with those that reach it at k - 1, whether or not they run to
// k: only the first are reported again at their end.
void TolerantSegments::last(int k) {
    const int limit = limitAt(k - 1);
    const int limitAtEnd = limitAt(k);
    reportReaching(limitBefore_, limitAtEnd);
    sink_.aim(seeds_.ending());
    search_.lastSite(limit, limitAtEnd);
    search_.flush();
    seeds_.finish();
}

// Flushed before returning, as the caller aims the sink at ending() next and held matches would go
// there.
void TolerantSegments::reportReaching(int low, int high) {
    sink_.aim(seeds_.reaching());
    search_.reportReaching(low, high);
    search_.flush();
}

namespace {

// The tolerant mode on one thread: the seeds straight to the extender.
class ExtendedSeeds : public SiteSearch {
public:
    ExtendedSeeds(const SearchSettings& settings, const ChromosomeSites& sites,
                  SegmentWriter& writer, EngineSearch& engine)
        : extender_(settings.tolerance, sites, engine.M, writer),
          seeds_(settings, sites, engine, extender_) {}

    void begin(const unsigned char* codes, const SweepState* from) override {
        seeds_.begin(codes, from);
    }
    void site(int k, const unsigned char* next) override { seeds_.site(k, next); }
    void last(int k) override { seeds_.last(k); }
    void abandon() override { seeds_.abandon(); }
    void saveState(SweepState& into) const override { seeds_.saveState(into); }
    long long cutWalks() const override { return extender_.cutWalks(); }

private:
    // Declared before seeds_, which keeps a reference to it.
    SeedExtender extender_;
    TolerantSegments seeds_;
};

}  // namespace

EngineSearch::EngineSearch(int M, const SearchSettings& settings) : M(M) {
    try {
        if (settings.setMaximal) {
            setMaximal.reset(new SetMaxSearch(M, kMaxAlleleCodes, sink));
        } else {
            longMatches.reset(new LongMatchSearch(M, kMaxAlleleCodes, sink));
        }
    } catch (const std::bad_alloc&) {
        outOfMemory(M);
    }
}

// engine must be made for the same mode, since it holds one of its two searches and the other
// pointer is null. The searches made here keep references to sites and into engine, so both must
// outlive the result.
std::unique_ptr<SiteSearch> siteSearch(const SearchSettings& settings, const ChromosomeSites& sites,
                                       SegmentWriter& writer, EngineSearch& engine, int firstSite) {
    if (settings.tolerant) return std::make_unique<ExtendedSeeds>(settings, sites, writer, engine);
    if (settings.robust) return robustSearch(settings, sites, writer, engine);
    if (settings.setMaximal) return std::make_unique<SetMaximalSegments>(settings, sites, writer, engine);
    return std::make_unique<AllSegments>(settings, sites, writer, engine, firstSite);
}

}  // namespace corvan
