// corvan-ibd --robust straight from its definition, for the tests to hold
// the program against: the markers, their phase repaired and their alleles
// smoothed site by site with the haplotypes sorted afresh at each one, every
// pair's exact pieces on them chained across gaps, and each chain cut where
// its samples were repaired. Slow on purpose.
#ifndef CORVAN_MODEL_PLAIN_ROBUST_H
#define CORVAN_MODEL_PLAIN_ROBUST_H

#include <vector>

#include "plain_segments.h"

namespace corvan_model {

struct PlainSmoothing {
    int context = 20;  // 0: neither smoothing nor repair
    int support = 2;   // 0: no smoothing
    int switchSupport = 2;  // 0: no repair
    int neighbours = 3;
};

struct PlainRobustness {
    int minMac = 2;
    PlainSmoothing smoothing;
    double minPieceCM = 1.0;
    int minPieceMarkers = 20;
    int gapBp = 500000;  // negative: pieces do not join
};

// From site on, the two haplotypes of the sample whose first is given are
// swapped; the sample is homozygous in the final alleles from after to
// site - 1, since its last heterozygous marker.
struct PlainRepair {
    int site;
    int haplotype;
    int after;
};

// The markers' codes (codes[k][h]) smoothed and repaired, and the repairs.
// firsts: the first haplotype of each diploid sample (its second is the
// next one). At each marker k with `context` markers on both sides, the
// haplotypes are sorted by their final alleles at k-1, k-2, ... 0 (ties by
// index); a haplotype's neighbours are those up to `neighbours` places from
// it that carry its final alleles at the `context` markers before k.
//  - Repair: a diploid sample, heterozygous at k as read (repaired so far),
//    is swapped from k on when no neighbour of either of its haplotypes
//    (other than the sample's other one) carries that haplotype's alleles
//    as read from k to k + context, and at least switchSupport carry the
//    other haplotype's.
//  - Smoothing, on the alleles as read and repaired: a haplotype whose
//    neighbours that also carry its alleles at the `context` markers after
//    k number at least `support` and all carry one other allele at k takes
//    theirs.
std::vector<std::vector<int>> plainSmoothed(const std::vector<std::vector<int>>& codes,
                                            const std::vector<int>& firsts, const PlainSmoothing& s,
                                            std::vector<PlainRepair>& repairs);

// The robust mode's lines in record indices, as the input's haplotypes
// (each a < b), ordered by pair and start; firsts as above.
std::vector<PlainSegment> plainRobustSegments(const PlainPanel& panel, const std::vector<int>& firsts,
                                              const PlainRobustness& r, const PlainThresholds& t);

}  // namespace corvan_model

#endif
