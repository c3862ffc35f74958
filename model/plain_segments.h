// The segments of a panel straight from their definition, for tests and
// benchmarks to hold corvan-ibd against: for every pair of haplotypes,
// every maximal run of consecutive records at which the two carry the same
// allele, kept when it meets every threshold given. Quadratic in the
// haplotypes and slow on purpose.
#ifndef CORVAN_MODEL_PLAIN_SEGMENTS_H
#define CORVAN_MODEL_PLAIN_SEGMENTS_H

#include <vector>

namespace corvan_model {

struct PlainPanel {
    // codes[k][h]: the allele of haplotype h at record k of one chromosome.
    std::vector<std::vector<int>> codes;
    std::vector<int> position;  // base pairs, non-decreasing
    std::vector<double> cM;     // per record
};

struct PlainThresholds {
    double minCM = -1;     // negative: not given
    long long minBp = -1;  // end - start + 1
    int minSites = -1;
};

struct PlainSegment {
    int a;  // a < b
    int b;
    int start;  // record indices, both included
    int end;
};

std::vector<PlainSegment> plainSegments(const PlainPanel& panel, const PlainThresholds& t);

// The records whose second most frequent allele has at least minMac copies:
// the markers of the tolerant and robust modes.
std::vector<int> markersOf(const PlainPanel& panel, int minMac);

}  // namespace corvan_model

#endif
