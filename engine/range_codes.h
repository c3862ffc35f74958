// A range's allele codes, kept for the threads that sweep it.
#ifndef CORVAN_RANGE_CODES_H
#define CORVAN_RANGE_CODES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvan {

// M codes per site, site after site. A site whose codes are all 0 or 1, as
// most sites of most panels are, takes a bit per haplotype (haplotype h at
// bit h % 8 of byte h / 8, the bits past M clear); any other a byte. A range
// of 64 sites at 200,000 haplotypes is then 1.6 MB instead of 13 MB: less
// memory to map, and to hold for the ranges waiting to be swept.
class RangeCodes {
public:
    explicit RangeCodes(int M = 0) : M_(M) {}

    // Empties it for M haplotypes, keeping the room.
    void reset(int M);
    // Room for sites sites of two alleles; a site of more makes more.
    void reserve(int sites);
    void add(const unsigned char* codes);
    // A site whose codes are all 0 or 1, given as its row of bits.
    void addBits(const unsigned char* row);

    int haplotypes() const { return M_; }
    int sites() const { return static_cast<int>(rows_.size()); }
    bool isBits(int site) const { return rows_[static_cast<std::size_t>(site)].bits; }
    // The bits or the bytes of a site.
    const unsigned char* row(int site) const {
        return bytes_.data() + rows_[static_cast<std::size_t>(site)].offset;
    }
    // The codes of a site as M bytes: the row itself, or its bits spread
    // into scratch (room for M).
    const unsigned char* bytesOf(int site, unsigned char* scratch) const;

    std::size_t capacity() const { return bytes_.capacity(); }
    // Room for bytes, its pages written once, so that filling it does not
    // stop to map them. Throws std::bad_alloc.
    void map(std::size_t bytes);
    // The bytes of a site of two alleles.
    static std::size_t bitRowBytes(int M) { return (static_cast<std::size_t>(M) + 7) / 8; }

private:
    struct Row {
        std::size_t offset;
        bool bits;
    };
    std::size_t roomForBytes(std::size_t need) const;

    int M_;
    int reserved_ = 0;  // sites
    std::vector<unsigned char> bytes_;
    std::vector<Row> rows_;
};

namespace detail {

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

inline constexpr std::array<std::uint64_t, 256> kSpreadBits = spreadTable();

}  // namespace detail

// The rows of bits, through the builds of kernels.h for this processor.
//
// M codes as a row of bits into row, which has room for
// RangeCodes::bitRowBytes(M); false, with row part written, at a code above
// 1 (found within 64 codes of the first).
bool packBitRow(const unsigned char* codes, int M, unsigned char* row);
// A row of bits of M codes as M bytes into codes.
void spreadBitRow(const unsigned char* row, int M, unsigned char* codes);

// The eight bytes, 0 or 1, that the bits of a byte of a row stand for, the
// lowest bit first: a table, since the sort and the sweep spread every
// byte of the bits they read.
inline std::uint64_t spreadBits(unsigned char bits) { return detail::kSpreadBits[bits]; }

}  // namespace corvan

#endif
