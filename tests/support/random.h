// The seeded random numbers of the tests and of the benchmark tools: a
// xoshiro256** generator seeded by splitmix64, whose numbers become choices
// by integer arithmetic only, so that a seed gives the same panel on every
// platform and with every standard library.
#ifndef CORVAN_TESTS_RANDOM_H
#define CORVAN_TESTS_RANDOM_H

#include <cstdint>

namespace corvan::testing {

// The next number of splitmix64 from state: seeds made from one seed.
inline std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

class Random {
public:
    explicit Random(std::uint64_t seed) {
        for (std::uint64_t& word : s_) word = splitmix64(seed);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t shifted = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= shifted;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // A number from 0 to n-1 (n >= 1), by scaling the top 32 bits.
    int below(int n) {
        return static_cast<int>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
    }
    // A number from low to high, both included.
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    bool oneIn(int n) { return below(n) == 0; }
    bool coin() { return (next() >> 63) != 0; }
    // A number in (0, 1], from the top 53 bits: never 0, so that its
    // logarithm is finite.
    double unitAboveZero() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t s_[4];
};

}  // namespace corvan::testing

#endif
