#include "plain_robust.h"

#include <algorithm>
#include <map>

namespace corvan_model {

namespace {

using Codes = std::vector<std::vector<int>>;

// The records whose second most frequent allele has at least minMac copies.
std::vector<int> markersOf(const PlainPanel& panel, int minMac) {
    std::vector<int> markers;
    for (int k = 0; k < static_cast<int>(panel.codes.size()); ++k) {
        std::map<int, int> counts;
        for (int code : panel.codes[k]) ++counts[code];
        std::vector<int> sorted;
        for (const auto& entry : counts) sorted.push_back(entry.second);
        std::sort(sorted.rbegin(), sorted.rend());
        if (minMac == 0 || (sorted.size() > 1 && sorted[1] >= minMac)) markers.push_back(k);
    }
    return markers;
}

// The haplotypes by their alleles at k-1, k-2, ... 0, ties by index.
std::vector<int> sortedBefore(const Codes& codes, int k, int M) {
    std::vector<int> order(static_cast<std::size_t>(M));
    for (int h = 0; h < M; ++h) order[h] = h;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        for (int s = k - 1; s >= 0; --s) {
            if (codes[s][x] != codes[s][y]) return codes[s][x] < codes[s][y];
        }
        return false;
    });
    return order;
}

bool agree(const Codes& codes, int x, int y, int from, int to) {
    for (int s = from; s <= to; ++s) {
        if (codes[s][x] != codes[s][y]) return false;
    }
    return true;
}

}  // namespace

Codes plainSmoothed(const Codes& read, const PlainSmoothing& s) {
    Codes smoothed = read;
    const int N = static_cast<int>(read.size());
    const int M = N > 0 ? static_cast<int>(read[0].size()) : 0;
    const int L = s.context;
    for (int k = L; L > 0 && k + L < N; ++k) {
        const std::vector<int> order = sortedBefore(smoothed, k, M);
        for (int i = 0; i < M; ++i) {
            const int h = order[i];
            std::vector<int> theirs;
            for (int j = std::max(0, i - s.neighbours); j <= std::min(M - 1, i + s.neighbours); ++j) {
                const int m = order[j];
                if (j != i && agree(smoothed, h, m, k - L, k - 1) && agree(read, h, m, k + 1, k + L)) {
                    theirs.push_back(read[k][m]);
                }
            }
            const bool unanimous =
                !theirs.empty() && std::count(theirs.begin(), theirs.end(), theirs[0]) ==
                                       static_cast<long>(theirs.size());
            if (static_cast<int>(theirs.size()) >= s.support && unanimous && theirs[0] != read[k][h]) {
                smoothed[k][h] = theirs[0];
            }
        }
    }
    return smoothed;
}

std::vector<PlainSegment> plainRobustSegments(const PlainPanel& panel, const PlainRobustness& r,
                                              const PlainThresholds& t) {
    const std::vector<int> markers = markersOf(panel, r.minMac);
    PlainPanel onMarkers;
    for (int k : markers) {
        onMarkers.codes.push_back(panel.codes[k]);
        onMarkers.position.push_back(panel.position[k]);
        onMarkers.cM.push_back(panel.cM[k]);
    }
    onMarkers.codes = plainSmoothed(onMarkers.codes, r.smoothing);
    std::vector<PlainSegment> segments = plainSegments(onMarkers, t);
    for (PlainSegment& s : segments) {
        s.start = markers[s.start];
        s.end = markers[s.end];
    }
    return segments;
}

}  // namespace corvan_model
