#include "segment_steps.h"

#include <memory>
#include <new>

#include "errors.h"
#include "robust_search.h"
#include "tolerant_chains.h"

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
    AllSegments(const SearchSettings& settings, const ChromosomeSites& sites, SegmentWriter& writer,
                EngineSearch& engine, int firstSite)
        : search_(*engine.longMatches), limit_(settings.thresholds, sites, firstSite - 1) {
        engine.sink.aim(writer);
    }

    void begin(const unsigned char* codes, const SweepState* from) override {
        beginAt(search_, codes, from);
    }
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

// The tolerant mode: the runs long enough to extend a seed, joined into
// chains. A site's runs are all handed over before the chains are closed.
class TolerantSegments : public SiteSearch {
public:
    TolerantSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                     SegmentWriter& writer, EngineSearch& engine)
        : M_(engine.M),
          extension_(settings.tolerance.extension()),
          joiner_(settings.tolerance, sites, writer),
          search_(*engine.longMatches),
          limit_(extension_, sites) {
        engine.sink.aim(joiner_);
    }

    void begin(const unsigned char* codes, const SweepState*) override {
        joiner_.keepCodes(codes, M_);
        search_.begin(codes);
    }
    void site(int k, const unsigned char* next) override {
        search_.site(limit_.at(k - 1), next);
        search_.flush();
        joiner_.endSite(k);
        joiner_.keepCodes(next, M_);
    }
    void last(int k) override {
        const int limitBefore = limit_.at(k - 1);
        const int limitAtEnd = limit_.at(k);
        joiner_.enterLastSite();
        search_.lastSite(limitBefore, limitAtEnd);
        search_.flush();
        joiner_.finish();
    }
    // Open chains might still have grown: they are left out.
    void abandon() override {}
    void saveState(SweepState& into) const override { search_.saveState(into); }

private:
    int M_;
    const Thresholds extension_;
    ChainJoiner joiner_;
    LongMatchSearch& search_;
    LengthLimit limit_;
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

std::unique_ptr<SiteSearch> siteSearch(const SearchSettings& settings, const ChromosomeSites& sites,
                                       SegmentWriter& writer, EngineSearch& engine, int firstSite) {
    if (settings.tolerant) return std::make_unique<TolerantSegments>(settings, sites, writer, engine);
    if (settings.robust) return robustSearch(settings, sites, writer, engine);
    if (settings.setMaximal) return std::make_unique<SetMaximalSegments>(settings, sites, writer, engine);
    return std::make_unique<AllSegments>(settings, sites, writer, engine, firstSite);
}

}  // namespace corvan
