#include "search_settings.h"

#include <cmath>

namespace corvan {

bool Thresholds::met(const ChromosomeSites& sites, int s, int e) const {
    const std::size_t first = static_cast<std::size_t>(s);
    const std::size_t last = static_cast<std::size_t>(e);
    if (sitesGiven && e - s + 1 < minSites) return false;
    if (bpGiven && static_cast<long long>(sites.position[last]) - sites.position[first] + 1 < minBp) {
        return false;
    }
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
    // The quotient of the decimal values given can come out a hair above a
    // whole number in binary (7 x 0.1 / 0.7), which would ask for one marker
    // more than min-markers x min-extend / min-seed, rounded up.
    const double markers = minMarkers * minExtendCM / minSeedCM;
    t.minSites = static_cast<int>(std::ceil(markers * (1 - 1e-9)));
    return t;
}

}  // namespace corvan
