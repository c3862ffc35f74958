// corvan-ibd --robust: the settings of its three steps (the model is
// described in the README): smoothing the markers' alleles, pieces joined
// across gaps of mismatches, and pieces joined across phase switches.
#ifndef CORVAN_ROBUST_SETTINGS_H
#define CORVAN_ROBUST_SETTINGS_H

namespace corvan {

// The smoothing of the alleles (smoothing.h).
struct SmoothingSettings {
    // Markers of agreement asked for on each side of a site, 1 to
    // kMaxSmoothingContext; 0: no smoothing.
    int context = 20;
    // Neighbours that must contradict an allele.
    int support = 2;
    // How far up and down the sorted order the neighbours are looked for.
    int neighbours = 4;
};

constexpr int kMaxSmoothingContext = 64;

struct RobustSettings {
    // Records whose second most frequent allele is carried by at least
    // minMac haplotypes are the markers.
    int minMac = 2;
    SmoothingSettings smoothing;
};

}  // namespace corvan

#endif
