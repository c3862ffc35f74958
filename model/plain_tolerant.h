// corvan-ibd --tolerant straight from its definition, for the tests to hold
// the program against: for every pair of haplotypes, the exact runs on the
// markers, each seed extended at both ends for as long as an extension
// succeeds, each extended segment kept once. Slow on purpose.
#ifndef CORVAN_MODEL_PLAIN_TOLERANT_H
#define CORVAN_MODEL_PLAIN_TOLERANT_H

#include <vector>

#include "plain_segments.h"

namespace corvan_model {

struct PlainTolerance {
    int minMac = 2;
    double minSeed = 2.0;
    int minMarkers = 100;
    int maxGap = 1000;  // negative: no extension
    double minExtend = 1.0;
    double minOutput = 2.0;
};

// The extended segments, in record indices, ordered by pair and start.
std::vector<PlainSegment> plainTolerantSegments(const PlainPanel& panel, const PlainTolerance& t);

}  // namespace corvan_model

#endif
