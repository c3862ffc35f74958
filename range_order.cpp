#include "range_order.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace corvan {

namespace {

// Haplotypes packed at a time: their planes, a byte each per byte of the
// keys, stay in the cache while every site of the range is added to them.
constexpr int kPackBlock = 2048;
static_assert(kPackBlock % 8 == 0, "a block starts at a byte of a row of bits");

// The bits that the codes of a site need: those of their largest.
int bitsOfCodes(const RangeCodes& codes, int site) {
    const unsigned char* row = codes.row(site);
    const bool ofBits = codes.isBits(site);
    const std::size_t n = ofBits ? RangeCodes::bitRowBytes(codes.haplotypes())
                                 : static_cast<std::size_t>(codes.haplotypes());
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= row[i];
    if (ofBits) return any != 0;
    int bits = 0;
    while (any >> bits) ++bits;
    return bits;
}

// A site's codes shifted into their place in a plane, eight at a time: a
// code of b bits shifted by at most 8 - b stays within its own byte.
void addToPlane(const unsigned char* row, int n, int shift, std::uint64_t* plane) {
    const int whole = n / 8;
    for (int i = 0; i < whole; ++i) {
        std::uint64_t eight;
        std::memcpy(&eight, row + 8 * i, 8);
        plane[i] |= eight << shift;
    }
    if (n % 8 != 0) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, row + 8 * whole, static_cast<std::size_t>(n % 8));
        plane[whole] |= eight << shift;
    }
}

// The same for n codes of a bit each, from a row of bits.
void addBitsToPlane(const unsigned char* row, int n, int shift, std::uint64_t* plane) {
    const int bytes = (n + 7) / 8;
    for (int i = 0; i < bytes; ++i) plane[i] |= spreadBits(row[i]) << shift;
}

// One round of transpose64: rows k and k + J, for each k with bit J clear,
// swap the upper J columns of the first with the lower J of the second.
template <int J>
void swapBlocks(std::uint64_t a[64], std::uint64_t mask) {
    for (int base = 0; base < 64; base += 2 * J) {
        for (int k = base; k < base + J; ++k) {
            const std::uint64_t t = ((a[k] >> J) ^ a[k + J]) & mask;
            a[k] ^= t << J;
            a[k + J] ^= t;
        }
    }
}

// A 64 x 64 matrix of bits, row r in a[r] with column c at bit c,
// transposed in place: six rounds that swap ever smaller blocks across the
// diagonal, as in Hacker's Delight (section 7-3). The swaps of a round are
// independent of one another, and vectorise.
void transpose64(std::uint64_t a[64]) {
    swapBlocks<32>(a, 0x00000000FFFFFFFFULL);
    swapBlocks<16>(a, 0x0000FFFF0000FFFFULL);
    swapBlocks<8>(a, 0x00FF00FF00FF00FFULL);
    swapBlocks<4>(a, 0x0F0F0F0F0F0F0F0FULL);
    swapBlocks<2>(a, 0x3333333333333333ULL);
    swapBlocks<1>(a, 0x5555555555555555ULL);
}

// Calls f(q, i) for every position i of an order of M, in quarter q: the
// four quarters in turn, position by position, then the last quarter's few
// beyond four equal ones.
template <class F>
void inTurn(int M, F&& f) {
    const int quarter = M / 4;
    for (int i = 0; i < quarter; ++i) {
        f(0, i);
        f(1, quarter + i);
        f(2, 2 * quarter + i);
        f(3, 3 * quarter + i);
    }
    for (int i = 4 * quarter; i < M; ++i) f(3, i);
}

}  // namespace

std::size_t RangeOrder::storageBytes(int M, int sites) {
    const std::size_t m = static_cast<std::size_t>(M);
    const std::size_t words = (static_cast<std::size_t>(sites) + 63) / 64;
    // The keys, and the orders and words of a pass, before and after.
    const std::size_t perHaplotype = words * 8 + 2 * sizeof(int) + 2 * sizeof(std::uint64_t);
    return m * perHaplotype + words * 8 * (kPackBlock / 8) * sizeof(std::uint64_t);
}

void RangeOrder::sort(const RangeCodes& codes, int first, int last, SweepState& into) {
    const int M = codes.haplotypes();
    packKeys(codes, first, last);
    order_.resize(static_cast<std::size_t>(M));
    std::iota(order_.begin(), order_.end(), 0);
    // Least significant word first: each pass keeps the order of the ones
    // before where its digits are equal.
    for (int w = 0; w < words_; ++w) sortByWord(w, M);
    divergences(M, first, last, into);
}

// Each site's field starts where the one before ends, or at the next byte
// when it would straddle two. A block of haplotypes at a time, the fields of
// each byte of the keys are gathered first in a plane of that byte (a shift
// and an or per code, on bytes, which vectorises), and the planes are then
// put together into the keys' words.
void RangeOrder::packKeys(const RangeCodes& codes, int first, int last) {
    const int M = codes.haplotypes();
    const std::size_t rowSize = static_cast<std::size_t>(M);
    fields_.clear();
    siteOfBit_.clear();
    int bit = 0;
    for (int site = first; site < last; ++site) {
        const int bits = bitsOfCodes(codes, site - first);
        if (bits == 0) continue;  // every code 0: the site orders nothing
        if (bit % 8 + bits > 8) bit += 8 - bit % 8;
        fields_.push_back({site, bit / 8, bit % 8, codes.isBits(site - first)});
        siteOfBit_.resize(static_cast<std::size_t>(bit), -1);
        siteOfBit_.resize(static_cast<std::size_t>(bit + bits), site);
        bit += bits;
    }
    words_ = (bit + 63) / 64;
    siteOfBit_.resize(static_cast<std::size_t>(words_) * 64, -1);
    keys_.resize(static_cast<std::size_t>(words_) * rowSize);
    // A word of sites kept as bits, as most are, is a transpose of their
    // rows; the planes gather the others.
    ofBits_.assign(static_cast<std::size_t>(words_), true);
    for (const Field& f : fields_) {
        if (!f.bits) ofBits_[static_cast<std::size_t>(f.byte / 8)] = false;
    }
    for (int w = 0; w < words_; ++w) {
        if (ofBits_[static_cast<std::size_t>(w)]) transposeBits(codes, first, w);
    }
    if (std::find(ofBits_.begin(), ofBits_.end(), false) == ofBits_.end()) return;
    constexpr int planeWords = kPackBlock / 8;
    planes_.resize(static_cast<std::size_t>(words_) * 8 * planeWords);
    for (int h0 = 0; h0 < M; h0 += kPackBlock) {
        const int n = std::min(kPackBlock, M - h0);
        std::fill(planes_.begin(), planes_.end(), 0);
        for (const Field& f : fields_) {
            if (ofBits_[static_cast<std::size_t>(f.byte / 8)]) continue;
            std::uint64_t* plane = planes_.data() + static_cast<std::size_t>(f.byte) * planeWords;
            const unsigned char* row = codes.row(f.site - first);
            if (f.bits) {
                addBitsToPlane(row + h0 / 8, n, f.shift, plane);
            } else {
                addToPlane(row + h0, n, f.shift, plane);
            }
        }
        // The planes as bytes, by haplotype.
        const unsigned char* planeBytes = reinterpret_cast<const unsigned char*>(planes_.data());
        for (int w = 0; w < words_; ++w) {
            if (ofBits_[static_cast<std::size_t>(w)]) continue;
            const unsigned char* plane = planeBytes + static_cast<std::size_t>(8 * w) * kPackBlock;
            std::uint64_t* key = keys_.data() + static_cast<std::size_t>(w) * rowSize + h0;
            for (int i = 0; i < n; ++i) {
                std::uint64_t word = 0;
                for (int b = 0; b < 8; ++b) {
                    word |= static_cast<std::uint64_t>(plane[b * kPackBlock + i]) << (8 * b);
                }
                key[i] = word;
            }
        }
    }
}

// Word w of every key, whose sites are all kept as bits, a bit each: 64
// haplotypes at a time, the rows' words of those sites transposed.
void RangeOrder::transposeBits(const RangeCodes& codes, int first, int w) {
    const int M = codes.haplotypes();
    std::uint64_t* keys = keys_.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(M);
    // Bit b of the key: the row of the site there, or none where a field
    // was put at the next byte or the key has ended.
    const unsigned char* rows[64];
    for (int b = 0; b < 64; ++b) {
        const int site = siteOfBit_[64 * static_cast<std::size_t>(w) + static_cast<std::size_t>(b)];
        rows[b] = site < 0 ? nullptr : codes.row(site - first);
    }
    std::uint64_t block[64];
    // The words of the rows from byte at, bytes of them: eight but in the
    // last block, whose rows end within them, the bits past M clear. Called
    // with a constant eight, the copies compile to plain loads.
    auto gather = [&](std::size_t at, std::size_t bytes) {
        for (int b = 0; b < 64; ++b) {
            block[b] = 0;
            if (rows[b]) std::memcpy(&block[b], rows[b] + at, bytes);
        }
    };
    const std::size_t rowBytes = RangeCodes::bitRowBytes(M);
    for (int h0 = 0; h0 < M; h0 += 64) {
        const std::size_t at = static_cast<std::size_t>(h0 / 8);
        if (rowBytes - at >= 8) {
            gather(at, 8);
        } else {
            gather(at, rowBytes - at);
        }
        transpose64(block);
        std::copy(block, block + std::min(64, M - h0), keys + h0);
    }
}

// A least significant digit radix sort of order_ by word w of the keys, a
// byte at a time; a byte that every key has alike is skipped.
void RangeOrder::sortByWord(int w, int M) {
    const std::size_t m = static_cast<std::size_t>(M);
    const std::uint64_t* keys = keys_.data() + static_cast<std::size_t>(w) * m;
    word_.resize(m);
    nextWord_.resize(m);
    nextOrder_.resize(m);
    // The bits in which some keys differ: those set in some but not all.
    std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t some = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t key = keys[order_[i]];
        word_[i] = key;
        all &= key;
        some |= key;
    }
    const std::uint64_t differing = all ^ some;
    for (int b = 0; b < 8; ++b) {
        const int shift = 8 * b;
        if (((differing >> shift) & 0xff) == 0) continue;
        scatterByByte(shift, M);
        word_.swap(nextWord_);
        order_.swap(nextOrder_);
    }
}

// One pass of the sort: the keys stably by their byte at shift, into
// nextWord_ and nextOrder_. The order is cut into four quarters, each placed
// after the ones before it in every bucket, and the four are scattered in
// turn: the increments of a bucket's place that follow one another, where
// neighbours have the same byte, form four independent chains instead of one.
void RangeOrder::scatterByByte(int shift, int M) {
    std::array<std::array<int, 256>, 4> place{};
    auto digit = [&](int i) {
        return static_cast<std::size_t>((word_[static_cast<std::size_t>(i)] >> shift) & 0xff);
    };
    // Counted in turn too, for the same reason.
    inTurn(M, [&](int q, int i) { ++place[static_cast<std::size_t>(q)][digit(i)]; });
    int next = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        for (std::array<int, 256>& p : place) {
            const int n = p[v];
            p[v] = next;
            next += n;
        }
    }
    inTurn(M, [&](int q, int i) {
        const std::size_t to =
            static_cast<std::size_t>(place[static_cast<std::size_t>(q)][digit(i)]++);
        nextWord_[to] = word_[static_cast<std::size_t>(i)];
        nextOrder_[to] = order_[static_cast<std::size_t>(i)];
    });
}

// A haplotype's match with the one above starts after the last site where
// their codes differ, at the range's first site when they agree at all of
// them; the first haplotype's at last, as in the sweep. The keys' top word
// is at hand in order from the last pass of the sort; the words below are
// read only where it is equal.
void RangeOrder::divergences(int M, int first, int last, SweepState& into) const {
    const std::size_t m = static_cast<std::size_t>(M);
    into.site = last;
    into.order.assign(order_.begin(), order_.end());
    into.divergence.resize(m);
    if (M == 0) return;
    into.divergence[0] = last;
    auto siteAfter = [&](int w, std::uint64_t differ) {
        return siteOfBit_[static_cast<std::size_t>(64 * w + 63 - __builtin_clzll(differ))] + 1;
    };
    const int top = words_ - 1;
    for (std::size_t i = 1; i < m; ++i) {
        int d = first;
        if (top >= 0 && word_[i - 1] != word_[i]) {
            d = siteAfter(top, word_[i - 1] ^ word_[i]);
        } else {
            for (int w = top - 1; w >= 0; --w) {
                const std::uint64_t* keys = keys_.data() + static_cast<std::size_t>(w) * m;
                const std::uint64_t differ = keys[order_[i - 1]] ^ keys[order_[i]];
                if (differ == 0) continue;
                d = siteAfter(w, differ);
                break;
            }
        }
        into.divergence[i] = d;
    }
}

}  // namespace corvan
