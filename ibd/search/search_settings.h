// What corvan-ibd's search looks for: the length thresholds of a segment,
// the tolerant mode's settings, and the map that gives the sites' cM.
#ifndef CORVAN_SEARCH_SETTINGS_H
#define CORVAN_SEARCH_SETTINGS_H

#include "chromosome_sites.h"
#include "genetic_map.h"
#include "robust_settings.h"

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

// --tolerant: exact runs on the markers, seeds among them, extended across
// short gaps of mismatches (the model is described in the README).
struct TolerantSettings {
    // Records whose second most frequent allele is carried by at least
    // minMac haplotypes are the markers; the others are left out.
    int minMac = 2;
    double minSeedCM = 2.0;
    int minMarkers = 100;
    // Negative: no extension.
    int maxGapBp = 1000;
    double minExtendCM = 1.0;
    double minOutputCM = 2.0;

    Thresholds seed() const;
    // min-extend cM and ceil(min-markers * min-extend / min-seed) markers.
    Thresholds extension() const;
};

struct SearchSettings {
    Thresholds thresholds;
    bool setMaximal = false;
    // The tolerant mode instead of the exact segments; thresholds is then
    // not used.
    bool tolerant = false;
    TolerantSettings tolerance;
    // The robust mode: the thresholds apply to its joined segments.
    bool robust = false;
    RobustSettings robustness;
    // nullptr: 1 cM per Mb.
    const GeneticMap* map = nullptr;
    // The parallel sweep's threads that sweep, and its sites per range (0:
    // as sitesPerRange chooses for the haplotypes).
    int sweepingThreads = 1;
    int rangeSites = 0;
};

}  // namespace corvan

#endif
