/*
 * Feeds the records of an input, one chromosome at a time, into a SiteSink, and supplies the sink
 * that searches for segments on the calling thread. findSegments hands a SerialSweep to readSites,
 * whose SiteReader checks the record order, appends a site's position and cM to a shared
 * ChromosomeSites and then passes its codes on. The reader grows that object while the sweep works
 * from it. A sink gets start once, then per chromosome startChromosome with the first record,
 * addSite for the later ones and endChromosome, or stopBeforeError when bad input interrupts the
 * chromosome.
 */
#include "segment_search.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

#include "errors.h"
#include "segment_steps.h"
#include "sweep.h"

namespace corvan {

// s and e are site indices within the chromosome, both inclusive, with s <= e < the number of
// sites read so far. A threshold that was not given is skipped, so with none given every segment
// passes.
bool Thresholds::met(const ChromosomeSites& sites, int s, int e) const {
    const std::size_t first = static_cast<std::size_t>(s);
    const std::size_t last = static_cast<std::size_t>(e);
    if (sitesGiven && e - s + 1 < minSites) return false;
    // Widened before subtracting, so the sum is done in 64 bits. Sites at 100 and 300 span 201 bp,
    // as both ends count.
    if (bpGiven && static_cast<long long>(sites.position[last]) - sites.position[first] + 1 < minBp) {
        return false;
    }
    // Written as a negated >= so that a NaN length fails the threshold instead of passing it.
    if (cMGiven && !(sites.cM[last] - sites.cM[first] >= minCM)) return false;
    return true;
}

namespace {

}  // namespace

[[noreturn]] void outOfMemory(int M) {
    throw OutOfMemory("out of memory: the working storage for " + std::to_string(M) +
                      " haplotypes needs " +
                      std::to_string(LongMatchSearch::storageBytes(M, kMaxAlleleCodes) >> 20) +
                      " MB");
}

namespace {

// The records of the input, chromosome by chromosome, checked and handed
// to a sink.
class SiteReader {
public:
    // Keeps references only: the five objects belong to the caller and must outlive the reader.
    SiteReader(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary)
        : input_(input), settings_(settings), sink_(sink), progress_(progress), summary_(summary) {}

    void readAll();

private:
    // Reads the chromosome of the current record, up to the first record of
    // another chromosome; false when the input ended.
    bool readChromosome(const std::shared_ptr<ChromosomeSites>& sites);
    std::unique_ptr<MapCursor> mapCursor(const std::string& chrom);
    void addSite(ChromosomeSites& sites, MapCursor* cursor);
    void showProgress();

    RecordInput& input_;
    const SearchSettings& settings_;
    SiteSink& sink_;
    Progress& progress_;
    SearchSummary& summary_;
};

// A null cursor means that no map was given; addSite then falls back to a fixed rate. A chromosome
// absent from the map ends the run, while a flat one only adds a warning.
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

void SiteReader::addSite(ChromosomeSites& sites, MapCursor* cursor) {
    const int position = input_.position();
    // Equal positions pass; only a step backwards throws. The cursor is therefore asked for
    // non-decreasing positions.
    if (!sites.position.empty() && position < sites.position.back()) {
        throw InputError(recordRef(input_.name(), sites.name, position) + "the position is before the previous record's " +
                         std::to_string(sites.position.back()) +
                         ": sort the file by position within each chromosome");
    }
    sites.position.push_back(position);
    // Without a map 1 Mb counts as 1 cM, so position 2,500,000 gives 2.5. Both vectors grow
    // together and share one index.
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

// On entry the input stands on the chromosome's first record. When this returns true it stands on
// the first record of the next chromosome, which readAll must handle without calling next() again.
bool SiteReader::readChromosome(const std::shared_ptr<ChromosomeSites>& sites) {
    std::unique_ptr<MapCursor> cursor = mapCursor(sites->name);
    // The first site must be in sites before the sink starts, since the sink sets up its limit and
    // its writer from that object.
    addSite(*sites, cursor.get());
    sink_.startChromosome(sites, input_.codes());
    bool more;
    try {
        // more is set before chrom() is looked at, so the name is not asked for once the input has
        // ended.
        while ((more = input_.next()) && input_.chrom() == sites->name) {
            addSite(*sites, cursor.get());
            sink_.addSite(input_.codes());
            showProgress();
        }
    } catch (const InputError&) {
        // The matches found before the faulty record are whole and right.
        sink_.stopBeforeError();
        // Rethrown without endChromosome: the chromosome is incomplete, so segments that reach its
        // last record read are not closed as if it ended there.
        throw;
    }
    sink_.endChromosome();
    return more;
}

void SiteReader::readAll() {
    if (!input_.next()) throw InputError(input_.name() + ": the file holds no records");
    // Comes after the first successful next(), so a file without records throws before the sink
    // writes a header.
    sink_.start(input_.samples());
    std::unordered_set<std::string> done;
    std::string previous;
    for (;;) {
        const std::string& chrom = input_.chrom();
        // With chromosomes 1, 2, 1 the third block throws, naming 2 as the previous one.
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
        // summary_.sites runs over the whole input: after a first chromosome of 100 sites the
        // second has firstSite 100.
        sites->firstSite = summary_.sites;
        const bool more = readChromosome(sites);
        // Uses sites->name, not chrom: the input has moved on to another record by now.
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
        M_ = samples.haplotypes();
        if (settings_.layout == Layout::table) writer_.writeHeader();
    }

    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                         const unsigned char* codes) override;
    void addSite(const unsigned char* codes) override;
    void endChromosome() override;
    void stopBeforeError() override {
        if (longSearch_) longSearch_->flush();
    }
    long long lines() const override { return writer_.lines(); }

private:
    const SearchSettings& settings_;
    int M_ = 0;
    SegmentWriter& writer_;
    std::shared_ptr<ChromosomeSites> sites_;
    std::unique_ptr<LengthLimit> limit_;
    // Either longSearch_ is set, or setMaxSearch_ and filter_ together, as settings_.setMaximal
    // says. The other methods branch on whether longSearch_ is null.
    std::unique_ptr<LongMatchSearch> longSearch_;
    std::unique_ptr<SetMaxSearch> setMaxSearch_;
    std::unique_ptr<SetMaximalFilter> filter_;
    int k_ = 0;  // the current site
};

void SerialSweep::startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                                  const unsigned char* codes) {
    // The old searches go before the new ones are allocated, so the working storage of two
    // chromosomes is not held at once. setMaxSearch_ goes before the filter it was built on.
    longSearch_.reset();
    setMaxSearch_.reset();
    filter_.reset();
    sites_ = sites;
    limit_.reset(new LengthLimit(settings_.thresholds, *sites));
    try {
        if (settings_.setMaximal) {
            filter_.reset(new SetMaximalFilter(settings_, *sites, writer_));
            setMaxSearch_.reset(new SetMaxSearch(M_, kMaxAlleleCodes, *filter_));
        } else {
            longSearch_.reset(new LongMatchSearch(M_, kMaxAlleleCodes, writer_));
        }
    } catch (const std::bad_alloc&) {
        outOfMemory(M_);
    }
    writer_.startChromosome(*sites);
    if (longSearch_) longSearch_->begin(codes);
    if (setMaxSearch_) setMaxSearch_->begin(codes);
    k_ = 0;
}

void SerialSweep::addSite(const unsigned char* codes) {
    if (longSearch_) {
        // codes belong to site k_ + 1, but the limit is asked for at k_ - 1. With five records the
        // four calls ask at -1, 0, 1 and 2, and endChromosome asks at 3 and 4, so the index rises
        // by one throughout.
        longSearch_->site(limit_->at(k_ - 1), codes);
    } else {
        setMaxSearch_->site(codes);
        // Flushed at every site, so that the filter has the site's matches before endSite closes
        // it. This is also why stopBeforeError has nothing to do for this search.
        setMaxSearch_->flush();
        filter_->endSite();
    }
    ++k_;
}

void SerialSweep::endChromosome() {
    if (longSearch_) {
        // In this order: the limit moves forward only.
        const int limitBefore = limit_->at(k_ - 1);
        const int limitAtEnd = limit_->at(k_);
        longSearch_->lastSite(limitBefore, limitAtEnd);
        longSearch_->flush();
    } else {
        setMaxSearch_->lastSite();
        setMaxSearch_->flush();
        filter_->endSite();
    }
}

}  // namespace

void readSites(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary) {
    SiteReader(input, settings, sink, progress, summary).readAll();
}

SearchSummary findSegments(RecordInput& input, const SearchSettings& settings,
                           SegmentWriter& writer, Progress& progress) {
    // Local until the return: if readSites throws, the warnings gathered so far are lost with it.
    SearchSummary summary;
    SerialSweep sweep(settings, writer);
    readSites(input, settings, sweep, progress, summary);
    return summary;
}

}  // namespace corvan
