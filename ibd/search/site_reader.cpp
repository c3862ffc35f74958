#include "site_reader.h"

#include <unordered_set>

#include "errors.h"
#include "number_text.h"
#include "tolerant_markers.h"

namespace corvan {

namespace {

// A chromosome with at least this share of its records before the map's
// first position, or after its last, is warned about: the map may be of
// another genome build, or cover part of the chromosome only.
constexpr double kOutsideMapShare = 0.1;

// One pass over the input: the sites of each chromosome into the sink, the
// summary kept as they go.
class SiteReader {
public:
    SiteReader(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary)
        : input_(input),
          settings_(settings),
          sink_(sink),
          progress_(progress),
          summary_(summary),
          markers_(settings.robust ? settings.robustness.minMac : settings.tolerance.minMac) {}

    void readAll();

private:
    void readChromosomes();
    // Reads the chromosome of the current record, up to the first record of
    // another chromosome; false when the input ended.
    bool readChromosome(const std::shared_ptr<ChromosomeSites>& sites);
    std::unique_ptr<MapCursor> mapCursor(const std::string& chrom, ChromosomeSummary& chromosome);
    void checkOrder(const std::string& chrom, int& previous) const;
    void countRecord(ChromosomeSummary& chromosome) const;
    bool swept();
    // The tolerant mode reads the map as hap-ibd does, so that its lengths
    // meet the thresholds as hap-ibd's do.
    MapRule mapRule() const { return settings_.tolerant ? MapRule::hapIbd : MapRule::endInterval; }
    void addSite(ChromosomeSites& sites, MapCursor* cursor, ChromosomeSummary& chromosome);
    void warnOutsideMap(const ChromosomeSummary& chromosome);
    void showProgress();

    RecordInput& input_;
    const SearchSettings& settings_;
    SiteSink& sink_;
    Progress& progress_;
    SearchSummary& summary_;
    MarkerTest markers_;
};

// The cursor on the chromosome's map, whose ends the summary notes.
std::unique_ptr<MapCursor> SiteReader::mapCursor(const std::string& chrom,
                                                 ChromosomeSummary& chromosome) {
    if (!settings_.map) return nullptr;
    const ChromosomeMap* map = settings_.map->find(chrom);
    if (!map) {
        throw InputError(recordRef(input_.name(), chrom, input_.position()) + "the map " +
                         settings_.map->path() +
                         " has no lines for this chromosome (with or without 'chr')");
    }
    chromosome.mapped = true;
    chromosome.mapStart = map->bp.front();
    chromosome.mapEnd = map->bp.back();
    chromosome.mapStartCM = map->cM.front();
    chromosome.mapEndCM = map->cM.back();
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
// record, or in the tolerant and robust modes the markers.
bool SiteReader::swept() {
    return !(settings_.tolerant || settings_.robust) ||
           markers_.isMarker(input_.codes(), input_.samples().haplotypes(), input_.alleles());
}

void SiteReader::countRecord(ChromosomeSummary& chromosome) const {
    const int position = input_.position();
    if (chromosome.records++ == 0) chromosome.firstPosition = position;
    chromosome.lastPosition = position;
    chromosome.beforeMap += chromosome.mapped && position < chromosome.mapStart;
    chromosome.afterMap += chromosome.mapped && position > chromosome.mapEnd;
}

void SiteReader::addSite(ChromosomeSites& sites, MapCursor* cursor, ChromosomeSummary& chromosome) {
    const int position = input_.position();
    const double cM = cursor ? cursor->at(position) : cMWithoutMap(position, mapRule());
    sites.position.push_back(position);
    sites.cM.push_back(cM);
    if (chromosome.sites++ == 0) chromosome.firstCM = cM;
    chromosome.lastCM = cM;
    ++summary_.sites;
}

// A map of another genome build, or of part of the chromosome, gives
// segments (or none) with cM extrapolated far from the map.
void SiteReader::warnOutsideMap(const ChromosomeSummary& chromosome) {
    if (!chromosome.mapped) return;
    const auto warn = [&](long long outside, const char* where, int mapEnd) {
        if (outside < kOutsideMapShare * static_cast<double>(chromosome.records)) return;
        summary_.warnings.push_back(chromosome.name + ": " + groupedDigits(outside) + " of " +
                                    groupedDigits(chromosome.records) + " records lie " + where +
                                    " " + groupedDigits(mapEnd) +
                                    ": is the map from the same genome build?");
    };
    warn(chromosome.beforeMap, "before the map's first position", chromosome.mapStart);
    warn(chromosome.afterMap, "after the map's last position", chromosome.mapEnd);
}

void SiteReader::showProgress() {
    const int M = input_.samples().haplotypes();
    progress_.update(M, [&]() {
        ProgressCounts counts;
        counts.sites = summary_.sites;
        counts.haplotypes = M;
        counts.bytes = input_.bytesRead();
        counts.lines = sink_.lines();
        counts.chrom = input_.chrom();
        counts.position = input_.position();
        return counts;
    });
}

// A chromosome without a swept record (in the tolerant mode, without a
// marker) is read and checked but never reaches the sink.
bool SiteReader::readChromosome(const std::shared_ptr<ChromosomeSites>& sites) {
    // In the summary once its map is found.
    ChromosomeSummary begun;
    begun.name = sites->name;
    begun.written = sites->written;
    const std::unique_ptr<MapCursor> cursor = mapCursor(sites->name, begun);
    summary_.chromosomes.push_back(std::move(begun));
    ChromosomeSummary& chromosome = summary_.chromosomes.back();
    int previous = input_.position();
    bool started = false;
    bool more;
    do {
        checkOrder(sites->name, previous);
        countRecord(chromosome);
        if (!swept()) continue;
        addSite(*sites, cursor.get(), chromosome);
        if (started) {
            sink_.addSite(input_);
        } else {
            sink_.startChromosome(sites, input_);
            started = true;
        }
        showProgress();
    } while ((more = input_.next()) && input_.chrom() == sites->name);
    if (started) sink_.endChromosome();
    warnOutsideMap(chromosome);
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

}  // namespace

void readSites(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary) {
    SiteReader(input, settings, sink, progress, summary).readAll();
}

}  // namespace corvan
