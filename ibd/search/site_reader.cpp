#include "site_reader.h"

#include <unordered_set>

#include "errors.h"
#include "tolerant_markers.h"

namespace corvan {

namespace {

// One pass over the input: the sites of each chromosome into the sink, the
// summary kept as they go.
class SiteReader {
public:
    SiteReader(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress)
        : input_(input),
          settings_(settings),
          sink_(sink),
          progress_(progress),
          markers_(settings.tolerance.minMac) {}

    SearchSummary readAll();

private:
    void readChromosomes();
    // Reads the chromosome of the current record, up to the first record of
    // another chromosome; false when the input ended.
    bool readChromosome(const std::shared_ptr<ChromosomeSites>& sites);
    std::unique_ptr<MapCursor> mapCursor(const std::string& chrom);
    void checkOrder(const std::string& chrom, int& previous) const;
    bool swept();
    // The tolerant mode reads the map as hap-ibd does, so that its lengths
    // meet the thresholds as hap-ibd's do.
    MapRule mapRule() const { return settings_.tolerant ? MapRule::hapIbd : MapRule::endInterval; }
    void addSite(ChromosomeSites& sites, MapCursor* cursor);
    void showProgress();

    RecordInput& input_;
    const SearchSettings& settings_;
    SiteSink& sink_;
    Progress& progress_;
    SearchSummary summary_;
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
    return std::unique_ptr<MapCursor>(new MapCursor(*map, mapRule()));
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
    sites.cM.push_back(cursor ? cursor->at(position) : cMWithoutMap(position, mapRule()));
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

SearchSummary SiteReader::readAll() {
    try {
        readChromosomes();
    } catch (const InputError&) {
        // The matches found before the faulty record are whole and right.
        sink_.stopBeforeError();
        throw;
    }
    return summary_;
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

}  // namespace

SearchSummary readSites(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
                        Progress& progress) {
    return SiteReader(input, settings, sink, progress).readAll();
}

}  // namespace corvan
