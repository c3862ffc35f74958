#include "segment_search.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

#include "errors.h"
#include "sweep.h"
#include "tolerant_chains.h"

namespace corvan {

bool Thresholds::met(const ChromosomeSites& sites, int s, int e) const {
    const std::size_t first = static_cast<std::size_t>(s);
    const std::size_t last = static_cast<std::size_t>(e);
    if (sitesGiven && e - s + 1 < minSites) return false;
    if (bpGiven && static_cast<long long>(sites.position[last]) - sites.position[first] + 1 < minBp) {
        return false;
    }
    if (cMGiven && !(sites.cM[last] - sites.cM[first] >= minCM)) return false;
    return true;
}

namespace {

// The latest start a segment ending at site e may have and still meet every
// threshold, for e that never decreases: each threshold keeps the first
// start that fails it, which only moves forward.
class LengthLimit {
public:
    LengthLimit(const Thresholds& thresholds, const ChromosomeSites& sites)
        : t_(thresholds), sites_(sites) {}

    int at(int e) {
        if (e < 0) return -1;
        int limit = e;
        if (t_.sitesGiven) limit = std::min(limit, e - t_.minSites + 1);
        const std::vector<int>& position = sites_.position;
        const std::size_t end = static_cast<std::size_t>(e);
        if (t_.bpGiven) {
            while (bpFail_ <= e &&
                   static_cast<long long>(position[end]) - position[static_cast<std::size_t>(bpFail_)] + 1 >=
                       t_.minBp) {
                ++bpFail_;
            }
            limit = std::min(limit, bpFail_ - 1);
        }
        if (t_.cMGiven) {
            const std::vector<double>& cM = sites_.cM;
            while (cMFail_ <= e && cM[end] - cM[static_cast<std::size_t>(cMFail_)] >= t_.minCM) ++cMFail_;
            limit = std::min(limit, cMFail_ - 1);
        }
        return limit;
    }

private:
    const Thresholds& t_;
    const ChromosomeSites& sites_;
    int bpFail_ = 0;
    int cMFail_ = 0;
};

// Set-maximal matches pass through here a site at a time: those short of a
// threshold are dropped, and in the segment layouts a segment that is the
// longest match of both its haplotypes, reported from each side, is
// written once.
class SetMaximalFilter : public MatchSink {
public:
    SetMaximalFilter(const SearchSettings& settings, const ChromosomeSites& sites,
                     SegmentWriter& writer)
        : thresholds_(settings.thresholds),
          oncePerSegment_(settings.layout != Layout::match),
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

[[noreturn]] void outOfMemory(int M) {
    throw OutOfMemory("out of memory: the working storage for " + std::to_string(M) +
                      " haplotypes needs " +
                      std::to_string(LongMatchSearch::storageBytes(M, kMaxAlleleCodes) >> 20) +
                      " MB");
}

// One chromosome's search: the engine fed site by site, its matches on the
// way to the writer. The sites are the records swept: every record, or in
// the tolerant mode the markers.
class SiteSearch {
public:
    virtual ~SiteSearch() = default;
    // The codes of site 0.
    virtual void begin(const unsigned char* codes) = 0;
    // At site k, not the last, with the codes of site k + 1.
    virtual void site(int k, const unsigned char* next) = 0;
    // At the last site k.
    virtual void last(int k) = 0;
    // The input failed at the record after the current site: hands on the
    // segments that are whole.
    virtual void abandon() = 0;
};

// Every segment that meets the thresholds.
class AllSegments : public SiteSearch {
public:
    AllSegments(int M, const SearchSettings& settings, const ChromosomeSites& sites,
                SegmentWriter& writer)
        : search_(M, kMaxAlleleCodes, writer), limit_(settings.thresholds, sites) {}

    void begin(const unsigned char* codes) override { search_.begin(codes); }
    void site(int k, const unsigned char* next) override { search_.site(limit_.at(k - 1), next); }
    void last(int k) override {
        // In this order: the limit moves forward only.
        const int limitBefore = limit_.at(k - 1);
        const int limitAtEnd = limit_.at(k);
        search_.lastSite(limitBefore, limitAtEnd);
        search_.flush();
    }
    void abandon() override { search_.flush(); }

private:
    LongMatchSearch search_;
    LengthLimit limit_;
};

class SetMaximalSegments : public SiteSearch {
public:
    SetMaximalSegments(int M, const SearchSettings& settings, const ChromosomeSites& sites,
                       SegmentWriter& writer)
        : filter_(settings, sites, writer), search_(M, kMaxAlleleCodes, filter_) {}

    void begin(const unsigned char* codes) override { search_.begin(codes); }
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
    void abandon() override {}

private:
    SetMaximalFilter filter_;
    SetMaxSearch search_;
};

// The tolerant mode: the runs long enough to extend a seed, joined into
// chains. A site's runs are all handed over before the chains are closed.
class TolerantSegments : public SiteSearch {
public:
    TolerantSegments(int M, const SearchSettings& settings, const ChromosomeSites& sites,
                     SegmentWriter& writer)
        : M_(M),
          extension_(settings.tolerance.extension()),
          joiner_(settings.tolerance, sites, writer),
          search_(M, kMaxAlleleCodes, joiner_),
          limit_(extension_, sites) {}

    void begin(const unsigned char* codes) override {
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

private:
    int M_;
    const Thresholds extension_;
    ChainJoiner joiner_;
    LongMatchSearch search_;
    LengthLimit limit_;
};

std::unique_ptr<SiteSearch> siteSearch(int M, const SearchSettings& settings,
                                       const ChromosomeSites& sites, SegmentWriter& writer) {
    try {
        if (settings.tolerant) return std::make_unique<TolerantSegments>(M, settings, sites, writer);
        if (settings.setMaximal) {
            return std::make_unique<SetMaximalSegments>(M, settings, sites, writer);
        }
        return std::make_unique<AllSegments>(M, settings, sites, writer);
    } catch (const std::bad_alloc&) {
        outOfMemory(M);
    }
}

// One chromosome's sweep.
class ChromosomeSweep {
public:
    ChromosomeSweep(RecordInput& input, const SearchSettings& settings, SegmentWriter& writer,
                    Progress& progress, SearchSummary& summary)
        : input_(input),
          settings_(settings),
          writer_(writer),
          progress_(progress),
          summary_(summary),
          markers_(settings.tolerance.minMac) {}

    // Sweeps the chromosome of the current record, up to the first record
    // of another chromosome; false when the input ended.
    bool run(ChromosomeSites& sites);

private:
    std::unique_ptr<MapCursor> mapCursor(const ChromosomeSites& sites);
    void checkOrder(const std::string& chrom, int& previous) const;
    bool swept();
    void addSite(ChromosomeSites& sites, MapCursor* cursor);
    void showProgress();

    RecordInput& input_;
    const SearchSettings& settings_;
    SegmentWriter& writer_;
    Progress& progress_;
    SearchSummary& summary_;
    MarkerTest markers_;
};

std::unique_ptr<MapCursor> ChromosomeSweep::mapCursor(const ChromosomeSites& sites) {
    if (!settings_.map) return nullptr;
    const ChromosomeMap* map = settings_.map->find(sites.name);
    if (!map) {
        throw InputError(recordRef(input_.name(), sites.name, input_.position()) + "the map " +
                         settings_.map->path() +
                         " has no lines for this chromosome (with or without 'chr')");
    }
    if (map->flat()) {
        summary_.warnings.push_back("the map " + settings_.map->path() +
                                    " gives the same cM everywhere on chromosome " + sites.name +
                                    ": no segment there has any length in cM");
    }
    return std::make_unique<MapCursor>(*map);
}

void ChromosomeSweep::checkOrder(const std::string& chrom, int& previous) const {
    const int position = input_.position();
    if (position < previous) {
        throw InputError(recordRef(input_.name(), chrom, position) +
                         "the position is before the previous record's " +
                         std::to_string(previous) +
                         ": sort the file by position within each chromosome");
    }
    previous = position;
}

// Whether the current record is one of the sites of the sweep.
bool ChromosomeSweep::swept() {
    return !settings_.tolerant ||
           markers_.isMarker(input_.codes(), input_.samples().haplotypes(), input_.alleles());
}

void ChromosomeSweep::addSite(ChromosomeSites& sites, MapCursor* cursor) {
    const int position = input_.position();
    sites.position.push_back(position);
    sites.cM.push_back(cursor ? cursor->at(position) : position / 1e6);
    ++summary_.sites;
}

void ChromosomeSweep::showProgress() {
    const int M = input_.samples().haplotypes();
    progress_.update(M, [&]() {
        ProgressCounts counts;
        counts.sites = summary_.sites;
        counts.haplotypes = M;
        counts.bytes = input_.bytesRead();
        counts.lines = writer_.lines();
        return counts;
    });
}

bool ChromosomeSweep::run(ChromosomeSites& sites) {
    const int M = input_.samples().haplotypes();
    const std::unique_ptr<MapCursor> cursor = mapCursor(sites);
    const std::unique_ptr<SiteSearch> search = siteSearch(M, settings_, sites, writer_);
    writer_.startChromosome(sites);
    int k = -1;  // the current site
    int previous = input_.position();
    bool more;
    try {
        do {
            checkOrder(sites.name, previous);
            if (!swept()) continue;
            addSite(sites, cursor.get());
            if (k < 0) {
                search->begin(input_.codes());
            } else {
                search->site(k, input_.codes());
            }
            ++k;
            showProgress();
        } while ((more = input_.next()) && input_.chrom() == sites.name);
    } catch (const InputError&) {
        // The segments found before the faulty record are whole and right.
        search->abandon();
        throw;
    }
    if (k >= 0) search->last(k);
    return more;
}

}  // namespace

SearchSummary findSegments(RecordInput& input, const SearchSettings& settings,
                           SegmentWriter& writer, Progress& progress) {
    SearchSummary summary;
    if (!input.next()) throw InputError(input.name() + ": the file holds no records");
    if (settings.layout == Layout::table) writer.writeHeader();
    std::unordered_set<std::string> done;
    ChromosomeSites sites;
    ChromosomeSweep sweep(input, settings, writer, progress, summary);
    for (;;) {
        const std::string& chrom = input.chrom();
        if (done.count(chrom)) {
            throw InputError(recordRef(input.name(), chrom, input.position()) +
                             "chromosome " + chrom + " comes back after " + sites.name +
                             ": the records of each chromosome must come together");
        }
        if (!done.empty() && settings.map && !settings.map->hasChromosomes()) {
            throw InputError(recordRef(input.name(), chrom, input.position()) + "the map " +
                             settings.map->path() +
                             " has no chromosome column, so it serves one chromosome only, and "
                             "the file has a second");
        }
        sites.name = chrom;
        sites.position.clear();
        sites.cM.clear();
        sites.firstSite = summary.sites;
        const bool more = sweep.run(sites);
        done.insert(sites.name);
        if (!more) return summary;
    }
}

}  // namespace corvan
