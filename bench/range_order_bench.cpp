// Time of the threaded sweep's sort of a range's haplotypes by the range's
// own records (RangeOrder), work that one thread does not do, on mosaic
// panels: each haplotype copies one of 64
// founders and switches founder now and then, with rare mutations, so that
// neighbours in the order agree over long stretches, as in real panels.
//
//     range_order_bench [M] [records] [rounds]
//
// Prints milliseconds per range, the best of the rounds, and nanoseconds
// per code; then the same range's join to the true state at its start
// (RangeJoin: prepare, which does not wait for that state, and join, which
// the ranges do one after another), and exits 1 if the joined state is not
// the one a sweep from site 0 reaches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mosaic.h"
#include "random.h"
#include "range_order.h"
#include "sweep.h"

namespace {

// Codes by record, M per record.
std::vector<unsigned char> mosaic(int M, int records, corvan::testing::Random& random) {
    corvan::testing::Mosaic mosaic(random, M, 64, std::vector<int>(records, 2), 300, 2000);
    std::vector<unsigned char> codes(static_cast<std::size_t>(M) * records);
    std::vector<int> site(static_cast<std::size_t>(M));
    for (int k = 0; k < records; ++k) {
        mosaic.fill(k, site);
        std::copy(site.begin(), site.end(), codes.begin() + static_cast<std::ptrdiff_t>(k) * M);
    }
    return codes;
}

template <class F>
double bestMs(int rounds, F&& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The true state at site k of the panel, swept from site 0.
corvan::SweepState sweptTo(const std::vector<unsigned char>& panel, int M, int k) {
    struct None : corvan::MatchSink {
        void take(const corvan::Match*, int) override {}
    } none;
    corvan::LongMatchSearch search(M, 2, none);
    search.begin(panel.data());
    for (int s = 0; s < k; ++s) search.site(-1, panel.data() + static_cast<std::size_t>(s + 1) * M);
    corvan::SweepState state;
    search.saveState(state);
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    const int M = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int records = argc > 2 ? std::atoi(argv[2]) : 257;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
    corvan::testing::Random random(7);
    // Two ranges: the join is timed on the second, from the true state at
    // its first record.
    const int first = records - 1;
    const std::vector<unsigned char> panel = mosaic(M, first + records, random);
    corvan::RangeCodes codes(M);
    codes.reserve(records);
    for (int k = first; k < first + records; ++k) {
        codes.add(panel.data() + static_cast<std::size_t>(k) * M);
    }
    corvan::RangeOrder order;
    corvan::SweepState own;
    const double sort =
        bestMs(rounds, [&]() { order.sort(codes, first, first + records - 1, own); });
    std::printf("M %d, %d records: %.3f ms per range, %.3f ns per code\n", M, records - 1, sort,
                1e6 * sort / (static_cast<double>(M) * (records - 1)));
    const corvan::SweepState start = sweptTo(panel, M, first);
    corvan::RangeJoin join;
    corvan::SweepState joined;
    const double copying = bestMs(rounds, [&]() { joined = own; });
    const double prepare = bestMs(rounds, [&]() { join.prepare(own, first); });
    // A join takes the range that prepare was given, once.
    const double joining = bestMs(rounds, [&]() {
        joined = own;
        join.prepare(joined, first);
        join.join(joined, start);
    });
    std::printf("join: prepare %.3f ms, join %.3f ms\n", prepare, joining - copying - prepare);
    // The joined state must be the true one.
    const corvan::SweepState truth = sweptTo(panel, M, first + records - 1);
    return joined.order == truth.order && joined.divergence == truth.divergence ? 0 : 1;
}
