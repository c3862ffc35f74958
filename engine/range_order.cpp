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

// Ranges sorted without looking for distinct keys after a range had too many.
constexpr int kRangesAfterGivingUp = 8;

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
    // The keys, and the orders and words of a pass, before and after; for
    // the distinct keys, at most a quarter as many as haplotypes, a table of
    // up to one slot per haplotype, four numbers each and their words.
    const std::size_t perHaplotype = words * 8 + 2 * sizeof(int) + 2 * sizeof(std::uint64_t) +
                                     sizeof(Slot) + sizeof(int) + words * 2;
    return m * perHaplotype + words * 8 * (kPackBlock / 8) * sizeof(std::uint64_t);
}

void RangeOrder::sort(const RangeCodes& codes, int first, int last, SweepState& into) {
    const int M = codes.haplotypes();
    packKeys(codes, first, last);
    into.site = last;
    into.order.resize(static_cast<std::size_t>(M));
    into.divergence.resize(static_cast<std::size_t>(M));
    if (M == 0) return;
    // The haplotypes' key numbers wait in the divergence values until the
    // haplotypes are placed.
    const int distinct = findDistinctKeys(M, into.divergence.data());
    if (distinct == 0) {
        sortKeys(keys_.data(), M);
        divergences(keys_.data(), M, first, into.divergence.data());
        std::copy(order_.begin(), order_.end(), into.order.begin());
    } else {
        sortKeys(distinct_.data(), distinct);
        divergences(distinct_.data(), distinct, first, distinctDivergence_.data());
        spreadGroups(M, distinct, first, into);
    }
    into.divergence[0] = last;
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

// A least significant digit radix sort of the first n places of order_
// (0 to n - 1 at first) by the n keys whose word w is at keys + w * n, word
// by word from the least significant: each pass keeps the order of the ones
// before where its digits are equal.
void RangeOrder::sortKeys(const std::uint64_t* keys, int n) {
    const std::size_t m = static_cast<std::size_t>(n);
    order_.resize(m);
    std::iota(order_.begin(), order_.end(), 0);
    word_.resize(m);
    nextWord_.resize(m);
    nextOrder_.resize(m);
    for (int w = 0; w < words_; ++w) sortByWord(keys + static_cast<std::size_t>(w) * m, n);
}

// The pass of one word, a byte at a time; a byte that every key has alike
// is skipped.
void RangeOrder::sortByWord(const std::uint64_t* keys, int n) {
    const std::size_t m = static_cast<std::size_t>(n);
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
        scatterByByte(shift, n);
        word_.swap(nextWord_);
        order_.swap(nextOrder_);
    }
}

// One pass of the sort: the keys stably by their byte at shift, into
// nextWord_ and nextOrder_. The order is cut into four quarters, each placed
// after the ones before it in every bucket, and the four are scattered in
// turn: the increments of a bucket's place that follow one another, where
// neighbours have the same byte, form four independent chains instead of one.
void RangeOrder::scatterByByte(int shift, int n) {
    std::array<std::array<int, 256>, 4> place{};
    auto digit = [&](int i) {
        return static_cast<std::size_t>((word_[static_cast<std::size_t>(i)] >> shift) & 0xff);
    };
    // Counted in turn too, for the same reason.
    inTurn(n, [&](int q, int i) { ++place[static_cast<std::size_t>(q)][digit(i)]; });
    int next = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        for (std::array<int, 256>& p : place) {
            const int n = p[v];
            p[v] = next;
            next += n;
        }
    }
    inTurn(n, [&](int q, int i) {
        const std::size_t to =
            static_cast<std::size_t>(place[static_cast<std::size_t>(q)][digit(i)]++);
        nextWord_[to] = word_[static_cast<std::size_t>(i)];
        nextOrder_[to] = order_[static_cast<std::size_t>(i)];
    });
}

// A key's match with the one above it in order_ starts after the last site
// where they differ, at the range's first site when they are equal: into
// divergence, for the n keys whose word w is at keys + w * n. The top word
// is at hand in order from the last pass of the sort; the words below are
// read only where it is equal. The first key's is the caller's.
void RangeOrder::divergences(const std::uint64_t* keys, int n, int first, int* divergence) const {
    const std::size_t m = static_cast<std::size_t>(n);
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
                const std::uint64_t* word = keys + static_cast<std::size_t>(w) * m;
                const std::uint64_t differ = word[order_[i - 1]] ^ word[order_[i]];
                if (differ == 0) continue;
                d = siteAfter(w, differ);
                break;
            }
        }
        divergence[i] = d;
    }
}

// Haplotypes that agree at every site of a range have the same key, and in
// real panels most haplotypes share theirs with others (docs/engine-notes.md).
// Each haplotype's key is looked up in a hash table of those seen so far
// (open addressing, linear probing), and only the distinct keys are sorted.
// Gives up, returning 0, on finding more than a quarter as many as
// haplotypes, where the table would cost more than the passes it saves;
// else returns how many, with each haplotype's key's number (by first
// appearance) in groupOf and the keys in distinct_, word w of key r at
// w * count + r. Having given up, it does not look again for the next
// kRangesAfterGivingUp ranges, so that a panel of many keys wastes a look
// only once in so many.
int RangeOrder::findDistinctKeys(int M, int* groupOf) {
    if (skipped_ > 0) {
        --skipped_;
        return 0;
    }
    const std::size_t m = static_cast<std::size_t>(M);
    const int most = std::max(1, M / 4);
    int bits = 1;
    while ((1 << bits) < 2 * most) ++bits;
    table_.assign(std::size_t{1} << bits, Slot{0, -1});
    firstOf_.clear();
    const std::uint64_t* keys = keys_.data();
    const int words = words_;
    auto sameKeys = [&](int a, int b) {
        for (int w = 0; w < words; ++w) {
            const std::uint64_t* word = keys + static_cast<std::size_t>(w) * m;
            if (word[a] != word[b]) return false;
        }
        return true;
    };
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    for (int h = 0; h < M; ++h) {
        // Multiplying by an odd number is one to one: a key of one word is
        // told by its mixed value alone, without reading the keys again.
        std::uint64_t mixed = 0;
        for (int w = 0; w < words; ++w) {
            mixed = (mixed ^ keys[static_cast<std::size_t>(w) * m + static_cast<std::size_t>(h)]) *
                    0x9E3779B97F4A7C15ULL;
        }
        std::size_t slot = static_cast<std::size_t>(mixed >> (64 - bits));
        for (;;) {
            Slot& entry = table_[slot];
            if (entry.number < 0) {
                if (static_cast<int>(firstOf_.size()) == most) {
                    skipped_ = kRangesAfterGivingUp;
                    return 0;
                }
                entry = Slot{mixed, static_cast<int>(firstOf_.size())};
                groupOf[h] = entry.number;
                firstOf_.push_back(h);
                break;
            }
            if (entry.mixed == mixed &&
                (words == 1 || sameKeys(firstOf_[static_cast<std::size_t>(entry.number)], h))) {
                groupOf[h] = entry.number;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    const std::size_t count = firstOf_.size();
    distinct_.resize(static_cast<std::size_t>(words) * count);
    for (int w = 0; w < words; ++w) {
        const std::uint64_t* word = keys + static_cast<std::size_t>(w) * m;
        std::uint64_t* to = distinct_.data() + static_cast<std::size_t>(w) * count;
        for (std::size_t r = 0; r < count; ++r) to[r] = word[firstOf_[r]];
    }
    distinctDivergence_.resize(count);
    return static_cast<int>(count);
}

// The haplotypes by the rank of their keys, sorted in order_, and in index
// order where their keys are equal, as a stable sort leaves them: a
// counting sort. The first of each key's haplotypes takes the key's
// divergence value; the others agree with the one above at every site.
void RangeOrder::spreadGroups(int M, int distinct, int first, SweepState& into) {
    const std::size_t count = static_cast<std::size_t>(distinct);
    rankOf_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        rankOf_[static_cast<std::size_t>(order_[i])] = static_cast<int>(i);
    }
    int* groupOf = into.divergence.data();
    place_.assign(count, 0);
    for (int h = 0; h < M; ++h) {
        groupOf[h] = rankOf_[static_cast<std::size_t>(groupOf[h])];
        ++place_[static_cast<std::size_t>(groupOf[h])];
    }
    int next = 0;
    for (int& place : place_) {
        const int n = place;
        place = next;
        next += n;
    }
    for (int h = 0; h < M; ++h) {
        const std::size_t group = static_cast<std::size_t>(groupOf[h]);
        into.order[static_cast<std::size_t>(place_[group]++)] = h;
    }
    // Each place is now the first of the next key's.
    std::fill(into.divergence.begin(), into.divergence.end(), first);
    for (std::size_t r = 1; r < count; ++r) {
        into.divergence[static_cast<std::size_t>(place_[r - 1])] = distinctDivergence_[r];
    }
}

}  // namespace corvan
