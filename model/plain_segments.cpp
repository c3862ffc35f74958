/*
 * Compares every two haplotypes of a panel record by record and turns each maximal run of equal
 * codes into a segment if it meets the thresholds. Segments come out ordered by a, then b, then
 * start. A separate pass over the records picks those whose second most frequent code has enough
 * copies.
 */
#include "plain_segments.h"

#include <algorithm>
#include <map>

namespace corvan_model {

namespace {

bool longEnough(const PlainPanel& panel, const PlainThresholds& t, int s, int e) {
    if (t.minSites >= 0 && e - s + 1 < t.minSites) return false;
    // Both ends count, so positions 100 to 199 make 100 bp; widening before the subtraction keeps
    // it from overflowing an int.
    if (t.minBp >= 0 &&
        static_cast<long long>(panel.position[e]) - panel.position[s] + 1 < t.minBp) {
        return false;
    }
    // Negated rather than written with <, so that a NaN length fails.
    if (t.minCM >= 0 && !(panel.cM[e] - panel.cM[s] >= t.minCM)) return false;
    return true;
}

}  // namespace

std::vector<PlainSegment> plainSegments(const PlainPanel& panel, const PlainThresholds& t) {
    std::vector<PlainSegment> segments;
    const int N = static_cast<int>(panel.codes.size());
    const int M = N > 0 ? static_cast<int>(panel.codes[0].size()) : 0;
    for (int a = 0; a < M; ++a) {
        for (int b = a + 1; b < M; ++b) {
            int start = -1;
            // At k = N nothing matches, which closes a run that reaches the last record.
            for (int k = 0; k <= N; ++k) {
                const bool same = k < N && panel.codes[k][a] == panel.codes[k][b];
                if (same && start < 0) start = k;
                if (!same && start >= 0) {
                    if (longEnough(panel, t, start, k - 1)) segments.push_back({a, b, start, k - 1});
                    start = -1;
                }
            }
        }
    }
    return segments;
}

std::vector<int> markersOf(const PlainPanel& panel, int minMac) {
    std::vector<int> markers;
    for (int k = 0; k < static_cast<int>(panel.codes.size()); ++k) {
        std::map<int, int> counts;
        for (int code : panel.codes[k]) ++counts[code];
        std::vector<int> sorted;
        for (const auto& entry : counts) sorted.push_back(entry.second);
        std::sort(sorted.rbegin(), sorted.rend());
        // Counts of 5, 3 and 2 give 3; a record with a single code gives 0.
        const int second = sorted.size() > 1 ? sorted[1] : 0;
        if (second >= minMac) markers.push_back(k);
    }
    return markers;
}

}  // namespace corvan_model
