#include "segment_search.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

#include "errors.h"
#include "segment_steps.h"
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

// The records of the input, chromosome by chromosome, checked and handed
// to a sink.
class SiteReader {
public:
    SiteReader(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary)
        : input_(input),
          settings_(settings),
          sink_(sink),
          progress_(progress),
          summary_(summary),
          markers_(settings.tolerance.minMac) {}

    void readAll();

private:
    void readChromosomes();
    // Reads the chromosome of the current record, up to the first record of
    // another chromosome; false when the input ended.
    bool readChromosome(const std::shared_ptr<ChromosomeSites>& sites);
    std::unique_ptr<MapCursor> mapCursor(const std::string& chrom);
    void checkOrder(const std::string& chrom, int& previous) const;
    bool swept();
    void addSite(ChromosomeSites& sites, MapCursor* cursor);
    void showProgress();

    RecordInput& input_;
    const SearchSettings& settings_;
    SiteSink& sink_;
    Progress& progress_;
    SearchSummary& summary_;
    MarkerTest markers_;
};

std::unique_ptr<MapCursor> SiteReader::mapCursor(const std::string& chrom) {
    if (!settings_.map) return nullptr;
    const ChromosomeMap* map = settings_.map->find(chrom);
    if (!map) {
        throw InputError(recordRef(input_.name(), chrom, input_.position()) + "the map " +
                         settings_.map->path() +
                         " has no lines for this chromosome (with or without 'chr')");
    }
    if (map->flat()) {
        summary_.warnings.push_back("the map " + settings_.map->path() +
                                    " gives the same cM everywhere on chromosome " + chrom +
                                    ": no segment there has any length in cM");
    }
    return std::unique_ptr<MapCursor>(new MapCursor(*map));
}

// Every record is checked, whether it is swept or not.
void SiteReader::checkOrder(const std::string& chrom, int& previous) const {
    const int position = input_.position();
    if (position < previous) {
        throw InputError(recordRef(input_.name(), chrom, position) +
                         "the position is before the previous record's " +
                         std::to_string(previous) +
                         ": sort the file by position within each chromosome");
    }
    previous = position;
}

// Whether the current record is one of the sites of the sweep: every
// record, or in the tolerant mode the markers.
bool SiteReader::swept() {
    return !settings_.tolerant ||
           markers_.isMarker(input_.codes(), input_.samples().haplotypes(), input_.alleles());
}

void SiteReader::addSite(ChromosomeSites& sites, MapCursor* cursor) {
    const int position = input_.position();
    sites.position.push_back(position);
    sites.cM.push_back(cursor ? cursor->at(position) : position / 1e6);
    ++summary_.sites;
}

void SiteReader::showProgress() {
    const int M = input_.samples().haplotypes();
    progress_.update(M, [&]() {
        ProgressCounts counts;
        counts.sites = summary_.sites;
        counts.haplotypes = M;
        counts.bytes = input_.bytesRead();
        counts.lines = sink_.lines();
        return counts;
    });
}

// A chromosome without a swept record (in the tolerant mode, without a
// marker) is read and checked but never reaches the sink.
bool SiteReader::readChromosome(const std::shared_ptr<ChromosomeSites>& sites) {
    const std::unique_ptr<MapCursor> cursor = mapCursor(sites->name);
    int previous = input_.position();
    bool started = false;
    bool more;
    do {
        checkOrder(sites->name, previous);
        if (!swept()) continue;
        addSite(*sites, cursor.get());
        if (started) {
            sink_.addSite(input_);
        } else {
            sink_.startChromosome(sites, input_);
            started = true;
        }
        showProgress();
    } while ((more = input_.next()) && input_.chrom() == sites->name);
    if (started) sink_.endChromosome();
    return more;
}

void SiteReader::readAll() {
    try {
        readChromosomes();
    } catch (const InputError&) {
        // The matches found before the faulty record are whole and right.
        sink_.stopBeforeError();
        throw;
    }
}

void SiteReader::readChromosomes() {
    if (!input_.next()) throw InputError(input_.name() + ": the file holds no records");
    sink_.start(input_.samples());
    std::unordered_set<std::string> done;
    std::string previous;
    for (;;) {
        const std::string& chrom = input_.chrom();
        if (done.count(chrom)) {
            throw InputError(recordRef(input_.name(), chrom, input_.position()) +
                             "chromosome " + chrom + " comes back after " + previous +
                             ": the records of each chromosome must come together");
        }
        if (!done.empty() && settings_.map && !settings_.map->hasChromosomes()) {
            throw InputError(recordRef(input_.name(), chrom, input_.position()) + "the map " +
                             settings_.map->path() +
                             " has no chromosome column, so it serves one chromosome only, and "
                             "the file has a second");
        }
        // Each chromosome has its own sites: the matches of the previous one
        // may still be on their way out.
        std::shared_ptr<ChromosomeSites> sites(new ChromosomeSites);
        sites->name = chrom;
        sites->firstSite = summary_.sites;
        const bool more = readChromosome(sites);
        done.insert(sites->name);
        previous = sites->name;
        if (!more) return;
    }
}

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
    if (settings.setMaximal) return std::make_unique<SetMaximalSegments>(settings, sites, writer, engine);
    return std::make_unique<AllSegments>(settings, sites, writer, engine, firstSite);
}

void readSites(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary) {
    SiteReader(input, settings, sink, progress, summary).readAll();
}

SearchSummary findSegments(RecordInput& input, const SearchSettings& settings,
                           SegmentWriter& writer, Progress& progress) {
    SearchSummary summary;
    SerialSweep sweep(settings, writer);
    readSites(input, settings, sweep, progress, summary);
    return summary;
}

}  // namespace corvan
