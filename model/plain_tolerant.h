// corvan-ibd --tolerant straight from its definition, hap-ibd's seeds and
// extensions, for the tests to hold the program against: for every pair of
// haplotypes, every seed on the markers, extended backward (dropped when
// that meets another seed) and forward one step after another as in the
// README, each extended segment kept once. With the cM of the positions as
// hap-ibd reads them off a map. Slow on purpose.
#ifndef CORVAN_MODEL_PLAIN_TOLERANT_H
#define CORVAN_MODEL_PLAIN_TOLERANT_H

#include <vector>

#include "plain_segments.h"

namespace corvan_model {

// The settings as hap-ibd holds them: lengths in single precision.
struct PlainTolerance {
    int minMac = 2;
    float minSeed = 2.0f;
    int minMarkers = 100;
    int maxGap = 1000;  // negative: no extension
    float minExtend = 1.0f;
    float minOutput = 2.0f;
};

// The cM of each position by hap-ibd's reading of the map given by its
// points (bp increasing): a point's own cM, linear between points, beyond
// the ends the mean rate of the map's last (first) 5 cM; with no points 1
// cM per Mb.
std::vector<double> plainHapIbdCM(const std::vector<int>& mapBp, const std::vector<double>& mapCM,
                                  const std::vector<int>& positions);

// The extended segments, in record indices, ordered by pair and start; the
// panel's cM are those the program reads (plainHapIbdCM).
std::vector<PlainSegment> plainTolerantSegments(const PlainPanel& panel, const PlainTolerance& t);

}  // namespace corvan_model

#endif
