#include "plain_tolerant.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace corvan_model {

namespace {

// Where a midpoint bisection of the sorted values meets key first, or
// -1 - the index of the first value above it.
long long bisection(const std::vector<double>& values, double key) {
    long long low = 0;
    long long high = static_cast<long long>(values.size()) - 1;
    while (low <= high) {
        const long long middle = (low + high) / 2;
        if (values[middle] < key) {
            low = middle + 1;
        } else if (values[middle] > key) {
            high = middle - 1;
        } else {
            return middle;
        }
    }
    return -1 - low;
}

}  // namespace

std::vector<double> plainHapIbdCM(const std::vector<int>& mapBp, const std::vector<double>& mapCM,
                                  const std::vector<int>& positions) {
    std::vector<double> cM;
    const long long last = static_cast<long long>(mapBp.size()) - 1;
    for (int x : positions) {
        if (mapBp.empty()) {
            cM.push_back(1e-6 * x);
            continue;
        }
        const auto exact = std::find(mapBp.begin(), mapBp.end(), x);
        if (exact != mapBp.end()) {
            cM.push_back(mapCM[exact - mapBp.begin()]);
            continue;
        }
        long long b = std::upper_bound(mapBp.begin(), mapBp.end(), x) - mapBp.begin();
        long long a = b - 1;
        if (b == 0) {
            // From the first point to the one at least 5 cM further on.
            long long i = bisection(mapCM, mapCM.front() + 5.0);
            if (i < 0) i = -1 - i;
            a = 0;
            b = std::min(i, last);
        } else if (b > last) {
            // From the last point at most 5 cM before the end to the end.
            long long i = bisection(mapCM, mapCM.back() - 5.0);
            if (i < 0) i = -1 - i - 1;
            a = std::max(i, 0LL);
            b = last;
        }
        const double fraction = static_cast<double>(x - mapBp[a]) / (mapBp[b] - mapBp[a]);
        cM.push_back(mapCM[a] + fraction * (mapCM[b] - mapCM[a]));
    }
    return cM;
}

namespace {

// One pair's view of the markers, and the tests of its runs.
struct Pair {
    std::vector<bool> same;
    std::vector<int> position;
    std::vector<double> cM;
    const PlainTolerance& t;
    int extensionMarkers;

    int last() const { return static_cast<int>(same.size()) - 1; }
    bool meets(int s, int e, double cMs, int markers) const {
        return cM[e] - cM[s] >= cMs && e - s + 1 >= markers;
    }
    bool seed(int s, int e) const { return meets(s, e, t.minSeed, t.minMarkers); }
    bool extension(int s, int e) const { return meets(s, e, t.minExtend, extensionMarkers); }
};

// The segment's start after its backward extension, or -1 when a step
// reaches a seed. A step from start: the mismatch f = start - 1 and those
// before it within max-gap bp of it (a mismatch at marker 0 among them
// counts into the run); the run between the last of them and the first
// mismatch further away, or marker 0.
int extendedStart(const Pair& p, int start) {
    while (p.t.maxGap >= 0 && start >= 2) {
        const int f = start - 1;
        int gapLast = f;
        int j = f - 1;
        for (; j >= 0; --j) {
            if (p.same[j]) continue;
            if (p.position[f] - p.position[j] > p.t.maxGap) break;
            if (j > 0) gapLast = j;
        }
        const int runStart = j + 1;
        const int runEnd = gapLast - 1;
        if (p.seed(runStart, runEnd)) return -1;
        if (!p.extension(runStart, runEnd)) break;
        start = runStart;
    }
    return start;
}

// The mirror image, without the test for seeds; a step needs a marker past
// its first mismatch.
int extendedEnd(const Pair& p, int end) {
    while (p.t.maxGap >= 0 && end + 2 <= p.last()) {
        const int f = end + 1;
        int gapLast = f;
        int j = f + 1;
        for (; j <= p.last(); ++j) {
            if (p.same[j]) continue;
            if (p.position[j] - p.position[f] > p.t.maxGap) break;
            if (j < p.last()) gapLast = j;
        }
        const int runStart = gapLast + 1;
        const int runEnd = j - 1;
        if (!p.extension(runStart, runEnd)) break;
        end = runEnd;
    }
    return end;
}

}  // namespace

std::vector<PlainSegment> plainTolerantSegments(const PlainPanel& panel, const PlainTolerance& t) {
    const std::vector<int> markers = markersOf(panel, t.minMac);
    const int M = panel.codes.empty() ? 0 : static_cast<int>(panel.codes[0].size());
    // hap-ibd's count: floor(min-extend / min-seed x min-markers) in single
    // precision.
    const float markerShare = t.minExtend / t.minSeed * static_cast<float>(t.minMarkers);
    const int extensionMarkers = static_cast<int>(std::floor(markerShare));
    std::set<std::tuple<int, int, int, int>> found;
    for (int a = 0; a < M; ++a) {
        for (int b = a + 1; b < M; ++b) {
            Pair p{{}, {}, {}, t, extensionMarkers};
            for (int k : markers) {
                p.same.push_back(panel.codes[k][a] == panel.codes[k][b]);
                p.position.push_back(panel.position[k]);
                p.cM.push_back(panel.cM[k]);
            }
            for (int s = 0; s <= p.last(); ++s) {
                if (!p.same[s] || (s > 0 && p.same[s - 1])) continue;
                int e = s;
                while (e < p.last() && p.same[e + 1]) ++e;
                if (!p.seed(s, e)) continue;
                const int start = extendedStart(p, s);
                if (start < 0) continue;
                const int end = extendedEnd(p, e);
                if (p.cM[end] - p.cM[start] >= t.minOutput) {
                    found.insert({a, b, markers[start], markers[end]});
                }
            }
        }
    }
    std::vector<PlainSegment> segments;
    for (const auto& s : found) {
        segments.push_back({std::get<0>(s), std::get<1>(s), std::get<2>(s), std::get<3>(s)});
    }
    return segments;
}

}  // namespace corvan_model
