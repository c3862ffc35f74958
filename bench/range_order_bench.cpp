// Time of the threaded sweep's sort of a range's haplotypes by the range's
// own records (RangeOrder), work that one thread does not do, on mosaic
// panels: each haplotype copies one of 64
// founders and switches founder now and then, with rare mutations, so that
// neighbours in the order agree over long stretches, as in real panels.
//
//     range_order_bench [M] [records] [rounds]
//
// Prints milliseconds per range, the best of the rounds, and nanoseconds
// per code.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "range_order.h"
#include "sweep.h"

namespace {

std::vector<unsigned char> mosaic(int M, int records, std::mt19937& rng) {
    const int founders = 64;
    std::vector<unsigned char> founder(static_cast<std::size_t>(founders) * records);
    for (unsigned char& c : founder) c = rng() % 4 == 0;
    std::vector<unsigned char> codes(static_cast<std::size_t>(M) * records);
    for (int h = 0; h < M; ++h) {
        int from = static_cast<int>(rng() % founders);
        for (int k = 0; k < records; ++k) {
            if (rng() % 300 == 0) from = static_cast<int>(rng() % founders);
            unsigned char c = founder[static_cast<std::size_t>(from) * records + k];
            if (rng() % 2000 == 0) c ^= 1;
            codes[static_cast<std::size_t>(k) * M + h] = c;
        }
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

}  // namespace

int main(int argc, char** argv) {
    const int M = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int records = argc > 2 ? std::atoi(argv[2]) : 257;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
    std::mt19937 rng(7);
    const std::vector<unsigned char> panel = mosaic(M, records, rng);
    corvan::RangeCodes codes(M);
    for (int k = 0; k < records; ++k) codes.add(panel.data() + static_cast<std::size_t>(k) * M);
    corvan::RangeOrder order;
    corvan::SweepState state;
    const double sort = bestMs(rounds, [&]() { order.sort(codes, 0, records - 1, state); });
    std::printf("M %d, %d records: %.3f ms per range, %.3f ns per code\n", M, records - 1, sort,
                1e6 * sort / (static_cast<double>(M) * (records - 1)));
    return 0;
}
