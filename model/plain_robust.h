// corvan-ibd --robust straight from its definition, for the tests to hold
// the program against: the markers, their alleles smoothed site by site
// with the haplotypes sorted afresh at each one, and every pair's exact
// runs on them. Slow on purpose.
#ifndef CORVAN_MODEL_PLAIN_ROBUST_H
#define CORVAN_MODEL_PLAIN_ROBUST_H

#include <vector>

#include "plain_segments.h"

namespace corvan_model {

struct PlainSmoothing {
    int context = 20;  // 0: no smoothing
    int support = 2;
    int neighbours = 4;
};

struct PlainRobustness {
    int minMac = 2;
    PlainSmoothing smoothing;
};

// codes[k][h] of the markers, smoothed: at each marker k with `context`
// markers on both sides, the haplotypes sorted by their smoothed alleles at
// k-1, k-2, ... 0 (ties by index); a haplotype's neighbours are those up to
// `neighbours` places from it that carry its smoothed alleles at the
// `context` markers before k and its alleles as read at the `context`
// markers after k; when there are at least `support` of them and all carry
// one allele other than its own at k, it takes theirs.
std::vector<std::vector<int>> plainSmoothed(const std::vector<std::vector<int>>& codes,
                                            const PlainSmoothing& s);

// The robust mode's segments, in record indices, ordered by pair and start.
std::vector<PlainSegment> plainRobustSegments(const PlainPanel& panel, const PlainRobustness& r,
                                              const PlainThresholds& t);

}  // namespace corvan_model

#endif
