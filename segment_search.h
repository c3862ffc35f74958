// corvan-ibd's sweep: the records of the input, chromosome by chromosome,
// through one of the engine's searches, with the length thresholds turned
// into the engine's per-site limit.
#ifndef CORVAN_SEGMENT_SEARCH_H
#define CORVAN_SEGMENT_SEARCH_H

#include <string>
#include <vector>

#include "genetic_map.h"
#include "ibd_input.h"
#include "progress.h"
#include "segment_writer.h"

namespace corvan {

// The minimum lengths a segment must reach; those not given do not apply.
struct Thresholds {
    bool cMGiven = false;
    double minCM = 0;
    bool bpGiven = false;
    long long minBp = 0;  // end - start + 1, both positions included
    bool sitesGiven = false;
    int minSites = 0;

    // Whether the segment from site s to site e meets every threshold.
    bool met(const ChromosomeSites& sites, int s, int e) const;
};

struct SearchSettings {
    Thresholds thresholds;
    bool setMaximal = false;
    // nullptr: 1 cM per Mb.
    const GeneticMap* map = nullptr;
    // The table layout writes a header; set-maximal matches are written
    // once per segment in the segment layouts.
    Layout layout = Layout::ibd;
};

struct SearchSummary {
    int sites = 0;
    std::vector<std::string> warnings;
};

// Sweeps every record of input and writes the segments found. A chromosome
// is one sweep; its records come together, in non-decreasing position.
// Throws InputError.
SearchSummary findSegments(RecordInput& input, const SearchSettings& settings,
                           SegmentWriter& writer, Progress& progress);

}  // namespace corvan

#endif
