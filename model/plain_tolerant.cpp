/*
 * Finds segments that may bridge mismatches, working only on records whose second allele is
 * frequent enough. For each pair, these markers are cut into maximal equal runs; every run that is
 * long enough serves as a seed and is extended over gaps in both directions. Runs and segments
 * hold marker indices until the result is stored, when they become record indices.
 */
#include "plain_tolerant.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace corvan_model {

namespace {

// The records whose second most frequent allele has at least minMac copies.
std::vector<int> markersOf(const PlainPanel& panel, int minMac) {
    std::vector<int> markers;
    for (int k = 0; k < static_cast<int>(panel.codes.size()); ++k) {
        std::map<int, int> counts;
        for (int code : panel.codes[k]) ++counts[code];
        std::vector<int> sorted;
        for (const auto& entry : counts) sorted.push_back(entry.second);
        // Sorts in descending order, so counts 3, 9, 1 become 9, 3, 1 and the second is 3. A
        // record with one allele gets 0 and passes only if minMac is 0 or less.
        std::sort(sorted.rbegin(), sorted.rend());
        const int second = sorted.size() > 1 ? sorted[1] : 0;
        if (second >= minMac) markers.push_back(k);
    }
    return markers;
}

// One pair's view of the markers.
struct Pair {
    std::vector<bool> same;
    std::vector<int> position;
    std::vector<double> cM;
};

// Both ends are included, so a run of one marker has start equal to end and a length of 0 cM.
struct Run {
    int start;  // marker indices
    int end;
};

bool spans(const Pair& p, const Run& r, double cM, int markers) {
    return r.end - r.start + 1 >= markers && p.cM[r.end] - p.cM[r.start] >= cM;
}

std::vector<Run> runsOf(const Pair& p) {
    std::vector<Run> runs;
    const int n = static_cast<int>(p.same.size());
    for (int k = 0; k < n; ++k) {
        if (!p.same[k]) continue;
        // A run is open only while its end is the marker just before k; after a mismatch a new one
        // begins.
        if (runs.empty() || runs.back().end != k - 1) runs.push_back({k, k});
        else runs.back().end = k;
    }
    return runs;
}

// Past the mismatch after the segment's end: the first run that follows
// a gap whose mismatches all lie within max-gap bp of that mismatch and
// that is long enough, joined; false when there is none.
bool extendRight(const Pair& p, const std::vector<Run>& runs, const PlainTolerance& t,
                 int extensionMarkers, Run& segment) {
    // A segment's end is always the end of a maximal run, so this marker is a mismatch unless the
    // markers have run out.
    const int first = segment.end + 1;
    if (t.maxGap < 0 || first >= static_cast<int>(p.same.size())) return false;
    for (const Run& r : runs) {
        if (r.start <= segment.end) continue;
        for (int j = first; j < r.start; ++j) {
            // Distances are measured from the first mismatch, even across runs too short to join.
            // With runs 0-4, 6-6 and 8-12, where 6-6 is too short, joining 8-12 needs marker 7
            // within maxGap of marker 5.
            if (!p.same[j] && p.position[j] - p.position[first] > t.maxGap) return false;
        }
        if (spans(p, r, t.minExtend, extensionMarkers)) {
            segment.end = r.end;
            return true;
        }
    }
    return false;
}

// Mirror image of extendRight: runs are tried from the last to the first, and the gap is measured
// back from the mismatch before the segment's start.
bool extendLeft(const Pair& p, const std::vector<Run>& runs, const PlainTolerance& t,
                int extensionMarkers, Run& segment) {
    const int first = segment.start - 1;
    if (t.maxGap < 0 || first < 0) return false;
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
        if (r->end >= segment.start) continue;
        for (int j = first; j > r->end; --j) {
            if (!p.same[j] && p.position[first] - p.position[j] > t.maxGap) return false;
        }
        if (spans(p, *r, t.minExtend, extensionMarkers)) {
            segment.start = r->start;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<PlainSegment> plainTolerantSegments(const PlainPanel& panel, const PlainTolerance& t) {
    const std::vector<int> markers = markersOf(panel, t.minMac);
    const int M = panel.codes.empty() ? 0 : static_cast<int>(panel.codes[0].size());
    // The fewest markers k with k x min-seed >= min-markers x min-extend, as
    // the decimal values give it (allowing for their rounding in binary).
    int extensionMarkers = 0;
    while (extensionMarkers * t.minSeed < t.minMarkers * t.minExtend * (1 - 1e-9)) ++extensionMarkers;
    // Several seeds of a pair can grow into the same segment; the set keeps it once and orders the
    // result by a, b, start and end.
    std::set<std::tuple<int, int, int, int>> found;
    for (int a = 0; a < M; ++a) {
        for (int b = a + 1; b < M; ++b) {
            Pair p;
            for (int k : markers) {
                // Only markers are compared, so a run may span other records at which the two
                // haplotypes differ.
                p.same.push_back(panel.codes[k][a] == panel.codes[k][b]);
                p.position.push_back(panel.position[k]);
                p.cM.push_back(panel.cM[k]);
            }
            const std::vector<Run> runs = runsOf(p);
            for (const Run& seed : runs) {
                if (!spans(p, seed, t.minSeed, t.minMarkers)) continue;
                Run segment = seed;
                // Goes right as far as possible before trying left. Each success moves one end
                // outwards to another run, so the loop ends once neither side can grow.
                while (extendRight(p, runs, t, extensionMarkers, segment) ||
                       extendLeft(p, runs, t, extensionMarkers, segment)) {
                }
                // The output length covers the whole segment, bridged gaps included.
                if (p.cM[segment.end] - p.cM[segment.start] >= t.minOutput) {
                    found.insert({a, b, markers[segment.start], markers[segment.end]});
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
