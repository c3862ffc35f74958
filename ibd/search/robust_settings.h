// corvan-ibd --robust: the settings of its three steps (the model is
// described in the README): the markers' phase repaired, their alleles
// smoothed, and the exact pieces on them joined across gaps of mismatches.
#ifndef CORVAN_ROBUST_SETTINGS_H
#define CORVAN_ROBUST_SETTINGS_H

namespace corvan {

// The smoothing of the alleles and the repair of phase switches
// (smoothing.h).
struct SmoothingSettings {
    // Markers of agreement asked for on each side of a site, 1 to
    // kMaxSmoothingContext; 0: neither smoothing nor repair.
    int context = 20;
    // Neighbours that must contradict an allele; 0: alleles are not
    // smoothed.
    int support = 2;
    // Neighbours that must go on with a sample's other haplotype for a
    // phase switch to be repaired; 0: none is.
    int switchSupport = 2;
    // How far up and down the sorted order the neighbours are looked for.
    int neighbours = 3;
};

constexpr int kMaxSmoothingContext = 64;

// The joining of exact pieces into segments (robust_joins.h).
struct JoinSettings {
    // A piece is an exact run of at least minPieceCM and minPieceMarkers.
    double minPieceCM = 1.0;
    int minPieceMarkers = 20;
    // Pieces join across mismatches that lie within gapBp bp; negative: they
    // do not.
    int gapBp = 500000;
};

struct RobustSettings {
    // Records whose second most frequent allele is carried by at least
    // minMac haplotypes are the markers.
    int minMac = 2;
    SmoothingSettings smoothing;
    JoinSettings joins;
};

}  // namespace corvan

#endif
