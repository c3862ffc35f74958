// What corvan-ibd's search looks for: the length thresholds of a segment,
// the tolerant mode's settings, and the map that gives the sites' cM.
#ifndef CORVAN_SEARCH_SETTINGS_H
#define CORVAN_SEARCH_SETTINGS_H

#include <cstddef>
#include <cstdint>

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

// --tolerant: hap-ibd's seeds and extensions on the markers (the model is
// described in the README). The lengths in cM are single precision, as
// hap-ibd reads them: a run meets one when its length in double precision
// is at least the float's value.
struct TolerantSettings {
    // Records whose second most frequent allele is carried by at least
    // minMac haplotypes are the markers; the others are left out.
    int minMac = 2;
    float minSeedCM = 2.0f;
    int minMarkers = 100;
    // Negative: no extension.
    int maxGapBp = 1000;
    float minExtendCM = 1.0f;  // above 0, at most minSeedCM
    float minOutputCM = 2.0f;
    // The markers the window of alleles keeps before the earliest start a
    // seed still to come may have, for backward extensions; at least three
    // seed lengths. 0: what 256 MB of alleles hold.
    int windowReach = 0;

    Thresholds seed() const;
    // min-extend cM and extensionMarkers() markers.
    Thresholds extension() const;
    // floor(min-extend / min-seed x min-markers), worked out in single
    // precision as hap-ibd does.
    int extensionMarkers() const;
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
    // The parallel sweep's threads that sweep, or fewer as their working
    // storage for the panel's haplotypes fits in sweepingStorage
    // (sweepingThreads in thread_plan.h); its sites per range (0: as
    // sitesPerRange chooses for the haplotypes).
    int sweepingThreads = 1;
    std::size_t sweepingStorage = SIZE_MAX;
    int rangeSites = 0;
};

}  // namespace corvan

#endif
