// The plain passes of the bit rows of range codes, included by each build of
// packBitRow and spreadBitRow (range_codes_baseline.cpp,
// range_codes_avx2.cpp) for the codes that the build's wide blocks leave.
// Everything here has internal linkage, so each build keeps its own copy,
// compiled for its own instruction set.
#ifndef CORVAN_RANGE_CODES_KERNEL_H
#define CORVAN_RANGE_CODES_KERNEL_H

#include <cstdint>
#include <cstring>

#include "kernel_builds.h"
#include "range_codes.h"

namespace corvan {
namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// Bit 0 of each of eight bytes gathered into one byte, byte j's at bit j: the
// multiplier moves bit 8j to bit 56 + j, and no two of its terms meet there.
inline unsigned char gatherBits(std::uint64_t eight) {
    return static_cast<unsigned char>((eight * 0x0102040810204080ULL) >> 56);
}

// packBitRow from code h on (a multiple of 8), eight codes at a time.
inline bool packBitsFrom(int h, const unsigned char* codes, int M, unsigned char* row) {
    for (; h + 8 <= M; h += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, codes + h, 8);
        if (eight & ~kLowBits) return false;
        row[h / 8] = gatherBits(eight);
    }
    if (h < M) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, codes + h, static_cast<std::size_t>(M - h));
        if (eight & ~kLowBits) return false;
        row[h / 8] = gatherBits(eight);
    }
    return true;
}

// spreadBitRow from code h on (a multiple of 8), a byte of bits at a time.
inline void spreadBitsFrom(int h, const unsigned char* row, int M, unsigned char* codes) {
    const int whole = M / 8;
    for (int i = h / 8; i < whole; ++i) {
        const std::uint64_t eight = detail::kSpreadBits[row[i]];
        std::memcpy(codes + 8 * i, &eight, 8);
    }
    if (M % 8 != 0) {
        const std::uint64_t eight = detail::kSpreadBits[row[whole]];
        std::memcpy(codes + 8 * whole, &eight, static_cast<std::size_t>(M % 8));
    }
}

}  // namespace
}  // namespace corvan

#endif
