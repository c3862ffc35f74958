#include "segment_search.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

#include "errors.h"
#include "sweep.h"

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

// One chromosome's sweep.
class ChromosomeSweep {
public:
    ChromosomeSweep(RecordInput& input, const SearchSettings& settings, SegmentWriter& writer,
                    Progress& progress, SearchSummary& summary)
        : input_(input), settings_(settings), writer_(writer), progress_(progress), summary_(summary) {}

    // Sweeps the chromosome of the current record, up to the first record
    // of another chromosome; false when the input ended.
    bool run(ChromosomeSites& sites);

private:
    void addSite(ChromosomeSites& sites, MapCursor* cursor);
    void showProgress();

    RecordInput& input_;
    const SearchSettings& settings_;
    SegmentWriter& writer_;
    Progress& progress_;
    SearchSummary& summary_;
};

void ChromosomeSweep::addSite(ChromosomeSites& sites, MapCursor* cursor) {
    const int position = input_.position();
    if (!sites.position.empty() && position < sites.position.back()) {
        throw InputError(recordRef(input_.name(), sites.name, position) + "the position is before the previous record's " +
                         std::to_string(sites.position.back()) +
                         ": sort the file by position within each chromosome");
    }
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
    std::unique_ptr<MapCursor> cursor;
    if (settings_.map) {
        const ChromosomeMap* map = settings_.map->find(sites.name);
        if (!map) {
            throw InputError(recordRef(input_.name(), sites.name, input_.position()) +
                             "the map " + settings_.map->path() +
                             " has no lines for this chromosome (with or without 'chr')");
        }
        if (map->flat()) {
            summary_.warnings.push_back("the map " + settings_.map->path() +
                                        " gives the same cM everywhere on chromosome " +
                                        sites.name + ": no segment there has any length in cM");
        }
        cursor.reset(new MapCursor(*map));
    }
    LengthLimit limit(settings_.thresholds, sites);
    std::unique_ptr<LongMatchSearch> longSearch;
    std::unique_ptr<SetMaxSearch> setMaxSearch;
    std::unique_ptr<SetMaximalFilter> filter;
    try {
        if (settings_.setMaximal) {
            filter.reset(new SetMaximalFilter(settings_, sites, writer_));
            setMaxSearch.reset(new SetMaxSearch(M, kMaxAlleleCodes, *filter));
        } else {
            longSearch.reset(new LongMatchSearch(M, kMaxAlleleCodes, writer_));
        }
    } catch (const std::bad_alloc&) {
        outOfMemory(M);
    }
    writer_.startChromosome(sites);
    addSite(sites, cursor.get());
    if (longSearch) longSearch->begin(input_.codes());
    if (setMaxSearch) setMaxSearch->begin(input_.codes());
    int k = 0;  // the current site
    bool more;
    try {
        while ((more = input_.next()) && input_.chrom() == sites.name) {
            addSite(sites, cursor.get());
            if (longSearch) {
                longSearch->site(limit.at(k - 1), input_.codes());
            } else {
                setMaxSearch->site(input_.codes());
                setMaxSearch->flush();
                filter->endSite();
            }
            ++k;
            showProgress();
        }
    } catch (const InputError&) {
        // The matches found before the faulty record are whole and right.
        if (longSearch) longSearch->flush();
        throw;
    }
    if (longSearch) {
        // In this order: the limit moves forward only.
        const int limitBefore = limit.at(k - 1);
        const int limitAtEnd = limit.at(k);
        longSearch->lastSite(limitBefore, limitAtEnd);
        longSearch->flush();
    } else {
        setMaxSearch->lastSite();
        setMaxSearch->flush();
        filter->endSite();
    }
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
