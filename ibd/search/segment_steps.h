// The pieces of corvan-ibd's search that its serial and parallel sweeps
// share: the length limit per site, the set-maximal filter, the engine's
// search for the mode, and the search of one chromosome or range of sites.
#ifndef CORVAN_SEGMENT_STEPS_H
#define CORVAN_SEGMENT_STEPS_H

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "chromosome_sites.h"
#include "search_settings.h"
#include "seed_extension.h"
#include "segment_writer.h"
#include "sweep.h"

namespace corvan {

// The latest start a segment ending at site e may have and still meet every
// threshold, for e that never decreases from firstEnd on: each threshold
// keeps the first start that fails it, which only moves forward.
class LengthLimit {
public:
    // firstEnd: the first end asked for, where a range of sites begins.
    LengthLimit(const Thresholds& thresholds, const ChromosomeSites& sites, int firstEnd = 0)
        : t_(thresholds), sites_(sites) {
        if (firstEnd <= 0) return;
        // The starts that pass come first, since positions and cM never
        // decrease: a range finds its first failing ones by bisection.
        if (t_.bpGiven) bpFail_ = firstFailing(firstEnd, [&](int s) { return meetsBp(s, firstEnd); });
        if (t_.cMGiven) cMFail_ = firstFailing(firstEnd, [&](int s) { return meetsCM(s, firstEnd); });
    }

    int at(int e) {
        if (e < 0) return -1;
        int limit = e;
        if (t_.sitesGiven) limit = std::min(limit, e - t_.minSites + 1);
        if (t_.bpGiven) {
            while (bpFail_ <= e && meetsBp(bpFail_, e)) ++bpFail_;
            limit = std::min(limit, bpFail_ - 1);
        }
        if (t_.cMGiven) {
            while (cMFail_ <= e && meetsCM(cMFail_, e)) ++cMFail_;
            limit = std::min(limit, cMFail_ - 1);
        }
        return limit;
    }

private:
    bool meetsBp(int s, int e) const {
        const SiteColumn<int>& position = sites_.position;
        return static_cast<long long>(position[static_cast<std::size_t>(e)]) -
                   position[static_cast<std::size_t>(s)] + 1 >=
               t_.minBp;
    }
    bool meetsCM(int s, int e) const {
        const SiteColumn<double>& cM = sites_.cM;
        return cM[static_cast<std::size_t>(e)] - cM[static_cast<std::size_t>(s)] >= t_.minCM;
    }
    // The first start up to e + 1 that does not pass.
    template <class Passes>
    static int firstFailing(int e, Passes passes) {
        int low = 0;
        int high = e + 1;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (passes(middle)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    const Thresholds& t_;
    const ChromosomeSites& sites_;
    int bpFail_ = 0;
    int cMFail_ = 0;
};

// Set-maximal matches pass through here a site at a time: those short of a
// threshold are dropped, and a segment that is the longest match of both
// its haplotypes, reported from each side, is written once when the writer
// says so.
class SetMaximalFilter : public MatchSink {
public:
    SetMaximalFilter(const SearchSettings& settings, const ChromosomeSites& sites,
                     SegmentWriter& writer)
        : thresholds_(settings.thresholds),
          oncePerSegment_(writer.oncePerSegment()),
          sites_(sites),
          writer_(writer) {}

    void take(const Match* matches, int count) override {
        for (const Match* m = matches; m != matches + count; ++m) {
            if (!thresholds_.met(sites_, m->start, m->end)) continue;
            Match kept = *m;
            if (oncePerSegment_ && kept.a > kept.b) std::swap(kept.a, kept.b);
            site_.push_back(kept);
        }
    }

    // Writes the matches of the site just reported.
    void endSite() {
        if (oncePerSegment_) {
            auto order = [](const Match& x, const Match& y) {
                return std::tie(x.a, x.b, x.start, x.end) < std::tie(y.a, y.b, y.start, y.end);
            };
            auto same = [](const Match& x, const Match& y) {
                return x.a == y.a && x.b == y.b && x.start == y.start && x.end == y.end;
            };
            std::sort(site_.begin(), site_.end(), order);
            site_.erase(std::unique(site_.begin(), site_.end(), same), site_.end());
        }
        writer_.take(site_.data(), static_cast<int>(site_.size()));
        site_.clear();
    }

private:
    const Thresholds& thresholds_;
    bool oncePerSegment_;
    const ChromosomeSites& sites_;
    SegmentWriter& writer_;
    std::vector<Match> site_;
};

// Where a search sends its matches: to the step at hand, which changes with
// each chromosome or range of sites.
class AimedSink : public MatchSink {
public:
    void aim(MatchSink& sink) { sink_ = &sink; }
    void take(const Match* matches, int count) override { sink_->take(matches, count); }

private:
    MatchSink* sink_ = nullptr;
};

// The engine's search for the mode, allocated once for a run (or for a
// sweeping thread): its working storage for M haplotypes is most of what a
// chromosome or a range of sites costs. Throws OutOfMemory.
struct EngineSearch {
    EngineSearch(int M, const SearchSettings& settings);

    const int M;
    AimedSink sink;
    std::unique_ptr<LongMatchSearch> longMatches;  // all segments, or tolerant runs
    std::unique_ptr<SetMaxSearch> setMaximal;
};

// One chromosome's search, the engine fed site by site and its matches on
// the way to the writer. The sites are the records swept: every record, or
// in the tolerant mode the markers.
class SiteSearch {
public:
    virtual ~SiteSearch() = default;
    // The codes of the first site, and the state there when the sites begin
    // part-way along the chromosome (the tolerant mode starts at site 0).
    virtual void begin(const unsigned char* codes, const SweepState* from = nullptr) = 0;
    // At site k, not the last, with the codes of site k + 1.
    virtual void site(int k, const unsigned char* next) = 0;
    // At the last site k.
    virtual void last(int k) = 0;
    // The sites stop before the chromosome's last (the input failed at the
    // next record, or a range of sites ends): hands on the segments that
    // are whole.
    virtual void abandon() = 0;
    // The state at the current site: after site(k - 1, ...), that at k.
    virtual void saveState(SweepState& into) const = 0;
    // The tolerant mode's backward walks cut short by its window of markers.
    virtual long long cutWalks() const { return 0; }
};

// The tolerant mode: the engine's seeds, reported as they reach their
// length and again at their end, to seeds, which extends them over the
// markers' alleles.
class TolerantSegments : public SiteSearch {
public:
    TolerantSegments(const SearchSettings& settings, const ChromosomeSites& sites,
                     EngineSearch& engine, SeedSink& seeds);

    void begin(const unsigned char* codes, const SweepState* from = nullptr) override;
    void site(int k, const unsigned char* next) override;
    void last(int k) override;
    void abandon() override { seeds_.abandon(); }
    void saveState(SweepState& into) const override { search_.saveState(into); }

private:
    // The limit moves forward only: each site asks for it once.
    int limitAt(int e) { return limit_.at(e); }
    void reportReaching(int low, int high);

    AimedSink& sink_;
    const Thresholds seed_;
    SeedSink& seeds_;
    LongMatchSearch& search_;
    LengthLimit limit_;
    int limitBefore_ = -1;  // the limit of site k - 2
};

// The search of the mode on engine, for sites from firstSite on.
std::unique_ptr<SiteSearch> siteSearch(const SearchSettings& settings, const ChromosomeSites& sites,
                                       SegmentWriter& writer, EngineSearch& engine,
                                       int firstSite = 0);

// Throws OutOfMemory for the working storage of M haplotypes.
[[noreturn]] void outOfMemory(int M);

}  // namespace corvan

#endif
