// The engine swept in ranges: each range begun from the identity order and
// joined to the true state at its start must end in the true state, the
// radix sort of a range's codes must leave the state that sweep leaves (its
// codes kept as bits where a site has two alleles), and
// a search begun from a true state must report what the whole sweep reports
// from there on; and a search reports each match once as it first reaches
// a length, while it may run on. Random panels with few codes, so that many haplotypes agree
// over whole ranges, and ranges of every length from one site.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "mosaic.h"
#include "random.h"
#include "range_codes.h"
#include "range_order.h"
#include "sweep.h"

namespace {

using namespace corvan::testing;
using corvan::LongMatchSearch;
using corvan::Match;
using corvan::SweepState;

struct Collect : corvan::MatchSink {
    std::vector<Match> matches;
    void take(const Match* m, int count) override { matches.insert(matches.end(), m, m + count); }
};

using Panel = std::vector<std::vector<unsigned char>>;  // by site

// Haplotypes copying from four founders, with codes 0 to maxCode, without
// mutations.
Panel randomPanel(Random& random, int M, int N, int maxCode = 2) {
    Mosaic mosaic(random, M, 4, std::vector<int>(static_cast<std::size_t>(N), maxCode + 1),
                  4 * (maxCode + 1), 0);
    std::vector<int> codes(static_cast<std::size_t>(M));
    Panel panel;
    for (int k = 0; k < N; ++k) {
        mosaic.fill(k, codes);
        panel.emplace_back(codes.begin(), codes.end());
    }
    return panel;
}

// The state at site e of a sweep from `from` over the sites from.site to e-1.
SweepState sweptState(const Panel& panel, const SweepState& from, int e) {
    Collect none;
    LongMatchSearch search(static_cast<int>(from.order.size()), 256, none);
    search.begin(panel[from.site].data(), from);
    for (int k = from.site; k < e; ++k) search.site(-1, panel[k + 1].data());
    SweepState state;
    search.saveState(state);
    return state;
}

bool sameMatches(const std::vector<Match>& x, const std::vector<Match>& y) {
    auto key = [](const Match& m) { return std::make_tuple(m.a, m.b, m.start, m.end); };
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (key(x[i]) != key(y[i])) return false;
    }
    return true;
}

TEST(SweepRanges, JoinedRangesEndInTheTrueState) {
    Random random(15);
    // One join for all, as a sweeping thread keeps it.
    corvan::RangeJoin join;
    for (int trial = 0; trial < 300; ++trial) {
        const int M = random.between(1, 40);
        const int N = random.between(2, 60);
        const Panel panel = randomPanel(random, M, N);
        SweepState truth = corvan::identityState(M, 0);
        int s = 0;
        while (s + 1 < N) {
            const int e = std::min(N - 1, s + random.between(1, 12));
            SweepState range = sweptState(panel, corvan::identityState(M, s), e);
            join.prepare(range, s);
            join.join(range, truth);
            truth = sweptState(panel, truth, e);
            ASSERT_EQ(range.order, truth.order) << "trial " << trial << " range " << s << "-" << e;
            ASSERT_EQ(range.divergence, truth.divergence) << "trial " << trial << " range " << s;
            s = e;
        }
    }
}

TEST(SweepRanges, RadixSortLeavesTheStateOfASweepFromTheIdentityOrder) {
    Random random(17);
    // One for all, as a sweeping thread keeps it.
    corvan::RangeOrder radix;
    // Codes of one bit, of two, mixed up to eight, and ranges long enough
    // for keys of several words.
    for (const int maxCode : {1, 2, 3, 255}) {
        for (int trial = 0; trial < 100; ++trial) {
            // Now and then more haplotypes than the sort packs at a time.
            const int M = trial % 10 == 0 ? random.between(2049, 4500) : random.between(1, 300);
            const int N = random.between(1, 150);
            Panel panel = randomPanel(random, M, N, maxCode);
            // Sites where every code is 0 add no bits to the keys.
            for (auto& site : panel) {
                if (random.between(0, 9) == 0) site.assign(site.size(), 0);
            }
            const int s = random.between(0, N - 1);
            const int e = random.between(s, N - 1);
            // Sites of two alleles are kept as bits, the others as bytes.
            corvan::RangeCodes codes(M);
            for (int k = s; k <= e; ++k) codes.add(panel[k].data());
            SweepState sorted;
            radix.sort(codes, s, e, sorted);
            const SweepState swept = sweptState(panel, corvan::identityState(M, s), e);
            ASSERT_EQ(sorted.site, swept.site);
            ASSERT_EQ(sorted.order, swept.order) << "codes to " << maxCode << ", trial " << trial;
            ASSERT_EQ(sorted.divergence, swept.divergence)
                << "codes to " << maxCode << ", trial " << trial;
        }
    }
}

// Sites of two alleles go in as bits, the others as bytes; every site must
// come back as it went in, whatever M is modulo 8, 32 and 64 (the codes are
// packed 64 at a time, then 8, then the rest, and spread 32 at a time with
// AVX2, then 8).
TEST(SweepRanges, RangeCodesGiveBackEachSiteAsItsBytes) {
    Random random(18);
    for (const int M : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 75, 97, 128, 2049}) {
        corvan::RangeCodes codes(M);
        Panel panel;
        for (const int maxCode : {0, 1, 2, 1, 255, 1}) {
            std::vector<unsigned char> site(static_cast<std::size_t>(M));
            for (unsigned char& c : site)
                c = static_cast<unsigned char>(random.between(0, maxCode));
            // A code above 1 in the last byte of a row of bits.
            if (maxCode > 1) site.back() = static_cast<unsigned char>(maxCode);
            panel.push_back(site);
            codes.add(site.data());
        }
        std::vector<unsigned char> scratch(static_cast<std::size_t>(M));
        ASSERT_EQ(codes.sites(), static_cast<int>(panel.size()));
        for (int k = 0; k < codes.sites(); ++k) {
            const unsigned char* back = codes.bytesOf(k, scratch.data());
            EXPECT_EQ(std::vector<unsigned char>(back, back + M), panel[k])
                << "M " << M << " site " << k;
            EXPECT_EQ(codes.isBits(k), k != 2 && k != 4) << "M " << M << " site " << k;
        }
    }
}

TEST(SweepRanges, SearchFromATrueStateReportsAsTheWholeSweep) {
    Random random(16);
    for (int trial = 0; trial < 200; ++trial) {
        const int M = random.between(1, 30);
        const int N = random.between(2, 50);
        const int L = random.between(0, 8);
        const int s = random.between(0, N - 1);
        const Panel panel = randomPanel(random, M, N);
        Collect whole;
        LongMatchSearch search(M, 3, whole);
        search.begin(panel[0].data());
        auto dropReportsSoFar = [&]() {
            search.flush();
            whole.matches.clear();
        };
        for (int k = 0; k + 1 < N; ++k) {
            if (k == s) dropReportsSoFar();
            search.site(k - L, panel[k + 1].data());
        }
        if (s == N - 1) dropReportsSoFar();
        search.lastSite(N - 1 - L, N - 1 - L);
        search.flush();

        Collect part;
        LongMatchSearch tail(M, 3, part);
        tail.begin(panel[s].data(), sweptState(panel, corvan::identityState(M, 0), s));
        for (int k = s; k + 1 < N; ++k) tail.site(k - L, panel[k + 1].data());
        tail.lastSite(N - 1 - L, N - 1 - L);
        tail.flush();
        ASSERT_TRUE(sameMatches(whole.matches, part.matches)) << "trial " << trial;
    }
}

// With a limit per site that never decreases (a random one, as cM give it),
// each maximal run of agreement of two haplotypes from s on is reported
// once, at the site after the first end q with s at or before limit(q), as
// the match s..q.
TEST(SweepRanges, ReachingReportsEachMatchOnceAsItFirstReachesTheLimit) {
    Random random(17);
    for (int trial = 0; trial < 300; ++trial) {
        const int M = random.between(1, 30);
        const int N = random.between(2, 50);
        const Panel panel = randomPanel(random, M, N);
        std::vector<int> limit(static_cast<std::size_t>(N));
        int x = -1;
        for (int e = 0; e < N; ++e) {
            if (random.oneIn(2)) x = random.between(x, e);
            limit[static_cast<std::size_t>(e)] = x;
        }
        auto limitAt = [&](int e) { return e < 0 ? -1 : limit[static_cast<std::size_t>(e)]; };
        using Report = std::tuple<int, int, int, int, int>;  // site, a < b, start, end
        std::set<Report> reported;
        Collect collect;
        LongMatchSearch search(M, 3, collect);
        search.begin(panel[0].data());
        for (int k = 0; k < N; ++k) {
            search.reportReaching(limitAt(k - 2), limitAt(k - 1));
            search.flush();
            for (const Match& m : collect.matches) {
                ASSERT_TRUE(reported.insert({k, std::min(m.a, m.b), std::max(m.a, m.b), m.start, m.end}).second);
            }
            collect.matches.clear();
            if (k + 1 < N) search.site(-1, panel[k + 1].data());
        }
        std::set<Report> expected;
        for (int a = 0; a < M; ++a) {
            for (int b = a + 1; b < M; ++b) {
                for (int s = 0; s < N; ++s) {
                    if (panel[s][a] != panel[s][b] || (s > 0 && panel[s - 1][a] == panel[s - 1][b])) continue;
                    for (int q = s; q + 1 < N && panel[q][a] == panel[q][b]; ++q) {
                        if (s <= limitAt(q)) {
                            expected.insert({q + 1, a, b, s, q});
                            break;
                        }
                    }
                }
            }
        }
        ASSERT_EQ(reported, expected) << "trial " << trial;
    }
}

}  // namespace
