/*
 * Finds the segments that pairs of haplotypes share on a panel whose phase switches and stray
 * alleles are first repaired. plainSmoothed runs decide over the markers in ascending order,
 * because the neighbours at one marker come from the final alleles of those before it.
 * plainRobustSegments then takes each pair's exact runs on the smoothed markers, chains them
 * across short gaps, and has cut split the chains at the recorded repairs. Everything up to that
 * point counts in marker indices; only the finished lines are turned back into record indices.
 */
#include "plain_robust.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace corvan_model {

namespace {

using Codes = std::vector<std::vector<int>>;

// Both ends count, and an empty range (from > to) agrees.
bool agree(const Codes& codes, int x, int y, int from, int to) {
    for (int s = from; s <= to; ++s) {
        if (codes[s][x] != codes[s][y]) return false;
    }
    return true;
}

// One marker's view of the sorted order: the haplotypes by their final
// alleles before k, and who counts as whose neighbour.
struct Neighbourhood {
    const Codes& final;
    int k;
    int context;
    int reach;
    std::vector<int> order;
    std::vector<int> rank;

    Neighbourhood(const Codes& final, int k, int context, int reach, int M)
        : final(final), k(k), context(context), reach(reach), order(M), rank(M) {
        for (int h = 0; h < M; ++h) order[h] = h;
        // Compares from k - 1 backwards, so haplotypes with the longest common stretch just before
        // k end up side by side. With k = 2 and alleles 1,0 for haplotype 0, 0,1 for 1 and 0,0 for
        // 2, the order is 2, 0, 1.
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            for (int s = k - 1; s >= 0; --s) {
                if (final[s][x] != final[s][y]) return final[s][x] < final[s][y];
            }
            return false;
        });
        for (int i = 0; i < M; ++i) rank[order[i]] = i;
    }

    std::vector<int> of(int h) const {
        std::vector<int> near;
        const int M = static_cast<int>(order.size());
        for (int j = std::max(0, rank[h] - reach); j <= std::min(M - 1, rank[h] + reach); ++j) {
            const int m = order[j];
            if (m != h && agree(final, h, m, k - context, k - 1)) near.push_back(m);
        }
        return near;
    }
};

bool switched(const Neighbourhood& around, const Codes& read, int f, int k, const PlainSmoothing& s) {
    auto goesOn = [&](int m, int x) { return agree(read, m, x, k, k + s.context); };
    int cross = 0;
    for (const int x : {f, f + 1}) {
        const int y = x == f ? f + 1 : f;
        for (const int m : around.of(x)) {
            // y trivially carries its own alleles from k on, so counting it would let the sample
            // support its own switch.
            if (m == y) continue;
            if (goesOn(m, x)) return false;
            cross += goesOn(m, y);
        }
    }
    return cross >= s.switchSupport;
}

// The allele that h's neighbours give it at k, or -1.
int contradiction(const Neighbourhood& around, const Codes& read, int h, int k, const PlainSmoothing& s) {
    std::vector<int> theirs;
    for (const int m : around.of(h)) {
        if (agree(read, h, m, k + 1, k + s.context)) theirs.push_back(read[k][m]);
    }
    // With a support of 1 or more, an empty list returns here, before theirs[0] is read.
    if (static_cast<int>(theirs.size()) < s.support) return -1;
    if (std::count(theirs.begin(), theirs.end(), theirs[0]) != static_cast<long>(theirs.size())) return -1;
    return theirs[0] == read[k][h] ? -1 : theirs[0];
}

// The first marker after the sample's last heterozygous one before k, in
// the final alleles (0 when there is none).
int homozygousSince(const Codes& final, int f, int k) {
    for (int s = k - 1; s >= 0; --s) {
        if (final[s][f] != final[s][f + 1]) return s + 1;
    }
    return 0;
}

// The final alleles of marker k.
void decide(Codes& final, const std::vector<int>& firsts, int k, const PlainSmoothing& s,
            std::vector<PlainRepair>& repairs, Codes& repaired) {
    const int N = static_cast<int>(repaired.size());
    const int M = static_cast<int>(repaired[0].size());
    const bool decided = s.context > 0 && k >= s.context && k + s.context < N;
    // Repairs are collected first and applied afterwards, so every sample at k is judged on the
    // same alleles, whatever the order of firsts.
    std::vector<PlainRepair> here;
    if (decided && s.switchSupport > 0) {
        const Neighbourhood around(final, k, s.context, s.neighbours, M);
        for (const int f : firsts) {
            if (repaired[k][f] != repaired[k][f + 1] && switched(around, repaired, f, k, s)) {
                here.push_back({k, f, homozygousSince(final, f, k)});
            }
        }
    }
    for (const PlainRepair& r : here) {
        for (int t = k; t < N; ++t) std::swap(repaired[t][r.haplotype], repaired[t][r.haplotype + 1]);
        repairs.push_back(r);
    }
    // Smoothed alleles go to final only. repaired keeps them as read, so the result for one
    // haplotype below does not depend on those handled before it.
    final[k] = repaired[k];
    if (!decided || s.support == 0) return;
    const Neighbourhood around(final, k, s.context, s.neighbours, M);
    for (int h = 0; h < M; ++h) {
        const int theirs = contradiction(around, repaired, h, k, s);
        if (theirs >= 0) final[k][h] = theirs;
    }
}

struct Run {
    int start;
    int end;
};

// A pair's exact runs that are pieces.
std::vector<Run> piecesOf(const PlainPanel& m, int a, int b, const PlainRobustness& r) {
    std::vector<Run> pieces;
    const int N = static_cast<int>(m.codes.size());
    int start = -1;
    // The extra step at k = N counts as a mismatch and closes a run that reaches the last marker.
    for (int k = 0; k <= N; ++k) {
        const bool same = k < N && m.codes[k][a] == m.codes[k][b];
        if (same && start < 0) start = k;
        if (same || start < 0) continue;
        if (k - start >= r.minPieceMarkers && m.cM[k - 1] - m.cM[start] >= r.minPieceCM) {
            pieces.push_back({start, k - 1});
        }
        start = -1;
    }
    return pieces;
}

bool longEnough(const PlainPanel& m, const PlainThresholds& t, int s, int e) {
    if (t.minSites >= 0 && e - s + 1 < t.minSites) return false;
    if (t.minBp >= 0 && static_cast<long long>(m.position[e]) - m.position[s] + 1 < t.minBp) return false;
    // The negated comparison also turns down a span that is NaN.
    return !(t.minCM >= 0 && !(m.cM[e] - m.cM[s] >= t.minCM));
}

// h as the input has it at site: the other haplotype of its sample when
// the sample's repairs up to site are odd in number.
int observed(const std::vector<PlainRepair>& repairs, int h, int first, int site) {
    int flips = 0;
    // With first = -1 no repair matches, so a haplotype outside the diploid samples keeps its
    // index.
    for (const PlainRepair& r : repairs) flips += r.haplotype == first && r.site <= site;
    return flips % 2 ? (h == first ? first + 1 : first) : h;
}

int firstOf(const std::vector<int>& firsts, int h) {
    for (const int f : firsts) {
        if (h == f || h == f + 1) return f;
    }
    return -1;
}

// The segment a-b over s..e as pieces between the repairs of its samples:
// each piece ends before a repair site, the next starts at the larger of
// the site before and the first homozygous marker of the repair there, or
// at the site where both samples are repaired.
void cut(const std::vector<PlainRepair>& repairs, const std::vector<int>& firsts, int a, int b, Run seg,
         std::vector<PlainSegment>& lines) {
    const int fa = firstOf(firsts, a);
    const int fb = firstOf(firsts, b);
    // A swap within one sample only exchanges a and b, so the pair stays the same and needs no
    // cut.
    if (fa >= 0 && fa == fb) {
        lines.push_back({a, b, seg.start, seg.end});
        return;
    }
    std::map<int, int> cuts;  // site: where the piece after it starts, at the earliest
    for (const PlainRepair& r : repairs) {
        // A repair at seg.start itself needs no cut, since the labels taken there already include
        // it.
        if ((r.haplotype == fa || r.haplotype == fb) && r.site > seg.start && r.site <= seg.end) {
            cuts[r.site] = cuts.count(r.site) ? r.site : r.after;
        }
    }
    int start = seg.start;
    int labelsAt = seg.start;
    auto piece = [&](int end) {
        lines.push_back({observed(repairs, a, fa, labelsAt), observed(repairs, b, fb, labelsAt), start, end});
    };
    for (const auto& c : cuts) {
        if (start < c.first) piece(c.first - 1);
        // labelsAt still holds the previous repair site here, which keeps the new piece from
        // reaching back past it. For a segment 0..100 with repairs at 40 (after 35) and 60 (after
        // 30), the pieces are 0..39, 35..59 and 40..100. Labels are taken at the repair site, not
        // at start, which can lie before the swap.
        start = std::max({seg.start, labelsAt, c.second});
        labelsAt = c.first;
    }
    piece(seg.end);
}

}  // namespace

Codes plainSmoothed(const Codes& read, const std::vector<int>& firsts, const PlainSmoothing& s,
                    std::vector<PlainRepair>& repairs) {
    Codes final = read;
    Codes repaired = read;
    for (int k = 0; k < static_cast<int>(read.size()); ++k) decide(final, firsts, k, s, repairs, repaired);
    return final;
}

std::vector<PlainSegment> plainRobustSegments(const PlainPanel& panel, const std::vector<int>& firsts,
                                              const PlainRobustness& r, const PlainThresholds& t) {
    const std::vector<int> markers = markersOf(panel, r.minMac);
    PlainPanel m;
    for (int k : markers) {
        m.codes.push_back(panel.codes[k]);
        m.position.push_back(panel.position[k]);
        m.cM.push_back(panel.cM[k]);
    }
    std::vector<PlainRepair> repairs;
    if (!m.codes.empty()) m.codes = plainSmoothed(m.codes, firsts, r.smoothing, repairs);
    std::vector<PlainSegment> lines;
    const int M = panel.codes.empty() ? 0 : static_cast<int>(panel.codes[0].size());
    for (int a = 0; a < M; ++a) {
        for (int b = a + 1; b < M; ++b) {
            std::vector<Run> chains;
            for (const Run& p : piecesOf(m, a, b, r)) {
                // The gap runs from the first mismatching marker after the chain to the last one
                // before p, so a single mismatch has length 0 and joins even with gapBp = 0. Runs
                // too short to be pieces fall inside the gap.
                const bool joins = !chains.empty() && r.gapBp >= 0 &&
                                   m.position[p.start - 1] - m.position[chains.back().end + 1] <= r.gapBp;
                if (joins) {
                    chains.back().end = p.end;
                } else {
                    chains.push_back(p);
                }
            }
            for (const Run& c : chains) {
                // The thresholds apply to the whole chain, so a piece that cut makes from it may
                // be shorter than they ask.
                if (longEnough(m, t, c.start, c.end)) cut(repairs, firsts, a, b, c, lines);
            }
        }
    }
    for (PlainSegment& s : lines) {
        s.start = markers[s.start];
        s.end = markers[s.end];
    }
    // Relabelling in cut can move a piece to another pair, so the lines are not yet in pair order.
    std::sort(lines.begin(), lines.end(), [](const PlainSegment& x, const PlainSegment& y) {
        return std::tie(x.a, x.b, x.start, x.end) < std::tie(y.a, y.b, y.start, y.end);
    });
    return lines;
}

}  // namespace corvan_model
