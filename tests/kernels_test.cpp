// The SIMD kernels of kernels.h, each build held to a plain definition of
// what it computes: the baseline build, which every processor runs, and the
// build this processor runs (AVX2 where it has it). Lengths around the
// builds' block sizes, and faults at every kind of place, in buffers of
// exactly the size the kernels may touch, so that the sanitizer build
// catches a read or a write past them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernels.h"

namespace {

using corvan::Kernels;
using Bytes = std::vector<unsigned char>;

struct Build {
    const char* name;
    const Kernels& kernels;
};

std::vector<Build> builds() {
    return {{"baseline", corvan::baselineKernels()}, {"this processor's", corvan::kernels()}};
}

int uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// Code h at bit h % 8 of byte h / 8; none when a code is above 1.
bool plainPack(const Bytes& codes, Bytes& row) {
    row.assign((codes.size() + 7) / 8, 0);
    for (std::size_t h = 0; h < codes.size(); ++h) {
        if (codes[h] > 1) return false;
        row[h / 8] = static_cast<unsigned char>(row[h / 8] | codes[h] << (h % 8));
    }
    return true;
}

const std::vector<int> kLengths = {1,  2,  7,  8,  9,   15,  16,  17,  31,  32,  33,
                                   63, 64, 65, 96, 127, 128, 129, 191, 200, 1000};

TEST(Kernels, BitRowsPackAndSpreadAsTheirDefinition) {
    std::mt19937 rng(7);
    for (const Build& build : builds()) {
        SCOPED_TRACE(build.name);
        for (const int M : kLengths) {
            for (int trial = 0; trial < 20; ++trial) {
                Bytes codes(static_cast<std::size_t>(M));
                for (unsigned char& c : codes) c = static_cast<unsigned char>(uniform(rng, 0, 1));
                // Now and then one code above 1, anywhere.
                if (trial % 3 == 0) {
                    codes[static_cast<std::size_t>(uniform(rng, 0, M - 1))] =
                        static_cast<unsigned char>(uniform(rng, 2, 255));
                }
                Bytes expected;
                const bool bits = plainPack(codes, expected);
                Bytes row(expected.size());
                ASSERT_EQ(build.kernels.packBitRow(codes.data(), M, row.data()), bits)
                    << "M " << M << " trial " << trial;
                if (!bits) continue;
                ASSERT_EQ(row, expected) << "M " << M << " trial " << trial;
                Bytes spread(static_cast<std::size_t>(M));
                build.kernels.spreadBitRow(row.data(), M, spread.data());
                ASSERT_EQ(spread, codes) << "M " << M << " trial " << trial;
            }
        }
    }
}

// n samples a|b, tab-separated, with digits below limit; a fault, when
// asked for, replaces one byte with one that breaks its sample.
std::string phasedText(std::mt19937& rng, int n, int limit, bool fault) {
    std::string text;
    for (int s = 0; s < n; ++s) {
        text += static_cast<char>('0' + uniform(rng, 0, limit - 1));
        text += '|';
        text += static_cast<char>('0' + uniform(rng, 0, limit - 1));
        if (s + 1 < n) text += '\t';
    }
    if (!fault) return text;
    const std::size_t at =
        static_cast<std::size_t>(uniform(rng, 0, static_cast<int>(text.size()) - 1));
    static const std::string notDigits = std::string("./:a ") + '\xb0';
    static const std::string notBars = std::string("/:0\t") + static_cast<char>('|' ^ 0x80);
    static const std::string notTabs = std::string(": \n|0") + static_cast<char>('\t' ^ 0x80);
    const std::string& bad = at % 4 == 1 ? notBars : at % 4 == 3 ? notTabs : notDigits;
    const int digitAtLimit = limit < 10 ? 1 : 0;
    const int pick = uniform(rng, 0, static_cast<int>(bad.size()) - 1 + digitAtLimit);
    text[at] = pick < static_cast<int>(bad.size()) ? bad[static_cast<std::size_t>(pick)]
                                                   : static_cast<char>('0' + limit);
    return text;
}

// Each sample exactly a|b with digits below limit, the tabs between them.
bool plainDecode(const std::string& text, int n, int limit, Bytes& codes) {
    codes.assign(2 * static_cast<std::size_t>(n), 0);
    for (int s = 0; s < n; ++s) {
        const char* g = text.data() + 4 * s;
        const bool digits = g[0] >= '0' && g[0] < '0' + limit && g[2] >= '0' && g[2] < '0' + limit;
        if (!digits || g[1] != '|' || (s + 1 < n && g[3] != '\t')) return false;
        codes[2 * static_cast<std::size_t>(s)] = static_cast<unsigned char>(g[0] - '0');
        codes[2 * static_cast<std::size_t>(s) + 1] = static_cast<unsigned char>(g[2] - '0');
    }
    return true;
}

TEST(Kernels, PhasedDigitsDecodeAsTheirDefinition) {
    std::mt19937 rng(8);
    std::vector<int> lengths = kLengths;
    lengths.push_back(2500);
    for (const Build& build : builds()) {
        SCOPED_TRACE(build.name);
        for (const int n : lengths) {
            for (int trial = 0; trial < 40; ++trial) {
                const int limit = trial % 10 + 1;
                const bool fault = trial % 2 == 1;
                const std::string text = phasedText(rng, n, limit, fault);
                const Bytes bytes(text.begin(), text.end());
                Bytes expected;
                const bool sound = plainDecode(text, n, limit, expected);
                EXPECT_NE(sound, fault) << "n " << n << " trial " << trial;
                Bytes codes(2 * static_cast<std::size_t>(n));
                ASSERT_EQ(
                    build.kernels.decodePhasedDigits(bytes.data(), static_cast<std::size_t>(n),
                                                     static_cast<unsigned>(limit), codes.data()),
                    sound)
                    << "n " << n << " trial " << trial << ": " << text.substr(0, 80);
                if (sound) {
                    ASSERT_EQ(codes, expected) << "n " << n << " trial " << trial;
                }
            }
        }
    }
}

}  // namespace
