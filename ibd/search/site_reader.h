// The reader above corvan-ibd's sweeps: the records of the input, chromosome
// by chromosome, checked and handed to a sweep as sites with their positions
// and cM.
#ifndef CORVAN_SITE_READER_H
#define CORVAN_SITE_READER_H

#include <memory>
#include <string>
#include <vector>

#include "chromosome_sites.h"
#include "ibd_input.h"
#include "progress.h"
#include "search_settings.h"

namespace corvan {

// What the reader saw of one chromosome, and the segments written for it.
struct ChromosomeSummary {
    std::string name;
    long long records = 0;  // read and checked
    int sites = 0;          // swept: every record, or in the tolerant mode the markers
    int firstPosition = 0;  // of the records
    int lastPosition = 0;
    double firstCM = 0;  // of the first and last site
    double lastCM = 0;
    // With a map: its first and last positions on the chromosome with their
    // cM, and the records outside them, whose cM is extrapolated.
    bool mapped = false;
    int mapStart = 0;
    int mapEnd = 0;
    double mapStartCM = 0;
    double mapEndCM = 0;
    long long beforeMap = 0;
    long long afterMap = 0;
    std::shared_ptr<const SegmentTally> written;
};

struct SearchSummary {
    int sites = 0;
    // In input order; the last one is where the run stopped when it failed.
    std::vector<ChromosomeSummary> chromosomes;
    std::vector<std::string> warnings;
    // On threads: the ranges whose end state came from their own sweep,
    // unsorted, as the workers were ahead of the reader.
    int rangesSweptUnsorted = 0;
};

// Where the reader hands the records of each chromosome: a sweep.
class SiteSink {
public:
    virtual ~SiteSink() = default;
    // Once the first record has been read, before its site.
    virtual void start(const SampleTable& samples) = 0;
    // The first site of a chromosome, the input's current record; sites
    // holds its position already.
    virtual void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                                 const RecordInput& record) = 0;
    // The next site of the chromosome, likewise.
    virtual void addSite(const RecordInput& record) = 0;
    virtual void endChromosome() = 0;
    // The record after the last site handed over is faulty: the matches
    // that the one-thread sweep would have written before it go out.
    virtual void stopBeforeError() = 0;
    // Output lines so far, for the progress line.
    virtual long long lines() const = 0;
};

// Reads every record of input into sink, checking that each chromosome's
// records come together and in order. The sites are the records swept:
// every record, or in the tolerant mode the markers. Fills summary as it
// reads, so that after an error it tells how far the run came. Throws
// InputError.
void readSites(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
               Progress& progress, SearchSummary& summary);

}  // namespace corvan

#endif
