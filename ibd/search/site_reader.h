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

struct SearchSummary {
    int sites = 0;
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
// every record, or in the tolerant mode the markers. Throws InputError.
SearchSummary readSites(RecordInput& input, const SearchSettings& settings, SiteSink& sink,
                        Progress& progress);

}  // namespace corvan

#endif
