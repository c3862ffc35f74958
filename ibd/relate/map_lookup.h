// The cM of any base-pair position of one chromosome, asked in any order:
// the interpolation of MapCursor (genetic_map.h), which corvan-ibd's cM
// column comes from, found through a table of buckets of positions instead
// of a walk along the map.
#ifndef CORVAN_MAP_LOOKUP_H
#define CORVAN_MAP_LOOKUP_H

#include <vector>

#include "genetic_map.h"

namespace corvan {

class MapLookup {
public:
    explicit MapLookup(const ChromosomeMap& map);

    // Linear between the map positions around position; before the first or
    // after the last, the rate of the interval at that end goes on.
    double cMAt(int position) const;

    // The map's length: cM at its last position minus cM at its first.
    double length() const { return map_->cM.back() - map_->cM.front(); }
    const ChromosomeMap& map() const { return *map_; }

private:
    const ChromosomeMap* map_;
    int shift_ = 0;  // a position's bucket is (position - first) >> shift_
    // For each bucket, the interval of its first position: interval i runs
    // from map position i to i + 1, and the last one goes on to the end.
    std::vector<int> firstInterval_;
    std::vector<double> rate_;  // cM per bp of each interval, divided once

};

}  // namespace corvan

#endif
