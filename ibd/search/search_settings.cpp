/*
 * Tests segments against minimum lengths and derives the tolerant mode's seed and extension
 * minimums from its settings.
 */
#include "search_settings.h"

#include <climits>
#include <cmath>

namespace corvan {

bool Thresholds::met(const ChromosomeSites& sites, int s, int e) const {
    const std::size_t first = static_cast<std::size_t>(s);
    const std::size_t last = static_cast<std::size_t>(e);
    if (sitesGiven && e - s + 1 < minSites) return false;
    // Widened before subtracting, so the difference cannot overflow an int.
    if (bpGiven && static_cast<long long>(sites.position[last]) - sites.position[first] + 1 < minBp) {
        return false;
    }
    // Written as a negated >= so that a NaN length fails.
    if (cMGiven && !(sites.cM[last] - sites.cM[first] >= minCM)) return false;
    return true;
}

Thresholds TolerantSettings::seed() const {
    Thresholds t;
    t.cMGiven = true;
    t.minCM = minSeedCM;
    t.sitesGiven = true;
    t.minSites = minMarkers;
    return t;
}

Thresholds TolerantSettings::extension() const {
    Thresholds t;
    t.cMGiven = true;
    t.minCM = minExtendCM;
    t.sitesGiven = true;
    t.minSites = extensionMarkers();
    return t;
}

// The defaults give 1.0 / 2.0 x 100 = 50 markers; a fraction is rounded down, so 0.5 / 2.0 x 30 =
// 7.5 gives 7.
int TolerantSettings::extensionMarkers() const {
    const float ratio = minExtendCM / minSeedCM;
    const float markers = ratio * static_cast<float>(minMarkers);
    // A float of 2^31 or more is past every int, as in Java's conversion.
    if (!(markers < 2147483648.0f)) return INT_MAX;
    return static_cast<int>(std::floor(markers));
}

}  // namespace corvan
