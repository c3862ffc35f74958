#include "range_codes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvan {

namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// Bit 0 of each of eight bytes gathered into one byte, byte j's at bit j: the
// multiplier moves bit 8j to bit 56 + j, and no two of its terms meet there.
unsigned char gatherBits(std::uint64_t eight) {
    return static_cast<unsigned char>((eight * 0x0102040810204080ULL) >> 56);
}

// M codes as bits into row, which has room for bitRowBytes(M); false, with
// row part written, at the first code above 1.
bool packBits(const unsigned char* codes, int M, unsigned char* row) {
    const int whole = M / 8;
    for (int i = 0; i < whole; ++i) {
        std::uint64_t eight;
        std::memcpy(&eight, codes + 8 * i, 8);
        if (eight & ~kLowBits) return false;
        row[i] = gatherBits(eight);
    }
    if (M % 8 != 0) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, codes + 8 * whole, static_cast<std::size_t>(M % 8));
        if (eight & ~kLowBits) return false;
        row[whole] = gatherBits(eight);
    }
    return true;
}

constexpr std::array<std::uint64_t, 256> spreadTable() {
    std::array<std::uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int j = 0; j < 8; ++j) {
            table[static_cast<std::size_t>(b)] |= static_cast<std::uint64_t>((b >> j) & 1)
                                                  << (8 * j);
        }
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kSpread = spreadTable();

}  // namespace

std::uint64_t spreadBits(unsigned char bits) { return kSpread[bits]; }

void RangeCodes::reset(int M) {
    M_ = M;
    reserved_ = 0;
    bytes_.clear();
    rows_.clear();
}

void RangeCodes::reserve(int sites) {
    reserved_ = sites;
    bytes_.reserve(static_cast<std::size_t>(sites) * bitRowBytes(M_));
    rows_.reserve(static_cast<std::size_t>(sites));
}

void RangeCodes::map(std::size_t bytes) {
    bytes_.resize(bytes);
    bytes_.clear();
}

void RangeCodes::add(const unsigned char* codes) {
    const std::size_t offset = bytes_.size();
    const std::size_t bitBytes = bitRowBytes(M_);
    bytes_.resize(offset + bitBytes);
    if (packBits(codes, M_, bytes_.data() + offset)) {
        rows_.push_back({offset, true});
        return;
    }
    bytes_.resize(offset);
    // Room for the rest as bytes, rather than twice what is held: a range
    // never needs more than a byte per code.
    const std::size_t rest = static_cast<std::size_t>(std::max(reserved_ - sites(), 1));
    if (bytes_.capacity() < offset + static_cast<std::size_t>(M_)) {
        bytes_.reserve(offset + rest * static_cast<std::size_t>(M_));
    }
    bytes_.insert(bytes_.end(), codes, codes + M_);
    rows_.push_back({offset, false});
}

const unsigned char* RangeCodes::bytesOf(int site, unsigned char* scratch) const {
    const unsigned char* r = row(site);
    if (!isBits(site)) return r;
    const int whole = M_ / 8;
    for (int i = 0; i < whole; ++i) {
        const std::uint64_t eight = kSpread[r[i]];
        std::memcpy(scratch + 8 * i, &eight, 8);
    }
    if (M_ % 8 != 0) {
        const std::uint64_t eight = kSpread[r[whole]];
        std::memcpy(scratch + 8 * whole, &eight, static_cast<std::size_t>(M_ % 8));
    }
    return scratch;
}

}  // namespace corvan
