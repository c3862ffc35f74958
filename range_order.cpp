#include "range_order.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace corvan {

namespace {

// Haplotypes packed at a time: a block of keys stays in the first-level
// cache while every site of the range is added to it.
constexpr int kPackBlock = 2048;

// The bits that the codes of a site need: those of their largest.
int bitsOfCodes(const unsigned char* row, int M) {
    unsigned any = 0;
    for (int h = 0; h < M; ++h) any |= row[h];
    int bits = 0;
    while (any >> bits) ++bits;
    return bits;
}

// Where a site's codes go in the keys.
struct Field {
    int site;
    int word;
    int shift;
};

}  // namespace

void RangeOrder::sort(const unsigned char* codes, int M, int first, int last, SweepState& into) {
    packKeys(codes, M, first, last);
    order_.resize(static_cast<std::size_t>(M));
    std::iota(order_.begin(), order_.end(), 0);
    // Least significant word first: each pass keeps the order of the ones
    // before where its digits are equal.
    for (int w = 0; w < words_; ++w) sortByWord(w, M);
    divergences(M, first, last, into);
}

// Each site's field starts where the one before ends, or at the next word
// when it would straddle two.
void RangeOrder::packKeys(const unsigned char* codes, int M, int first, int last) {
    const std::size_t rowSize = static_cast<std::size_t>(M);
    std::vector<Field> fields;
    siteOfBit_.clear();
    int bit = 0;
    for (int site = first; site < last; ++site) {
        const unsigned char* row = codes + static_cast<std::size_t>(site - first) * rowSize;
        const int bits = bitsOfCodes(row, M);
        if (bits == 0) continue;  // every code 0: the site orders nothing
        if (bit % 64 + bits > 64) bit += 64 - bit % 64;
        fields.push_back({site, bit / 64, bit % 64});
        siteOfBit_.resize(static_cast<std::size_t>(bit), -1);
        siteOfBit_.resize(static_cast<std::size_t>(bit + bits), site);
        bit += bits;
    }
    words_ = (bit + 63) / 64;
    keys_.assign(static_cast<std::size_t>(words_) * rowSize, 0);
    for (int h0 = 0; h0 < M; h0 += kPackBlock) {
        const int n = std::min(kPackBlock, M - h0);
        for (const Field& f : fields) {
            const unsigned char* row =
                codes + static_cast<std::size_t>(f.site - first) * rowSize + h0;
            std::uint64_t* key = keys_.data() + static_cast<std::size_t>(f.word) * rowSize + h0;
            for (int i = 0; i < n; ++i) key[i] |= static_cast<std::uint64_t>(row[i]) << f.shift;
        }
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
    for (std::size_t i = 0; i < m; ++i) word_[i] = keys[order_[i]];
    std::array<std::array<int, 256>, 8> count{};
    for (std::size_t i = 0; i < m; ++i) {
        for (int b = 0; b < 8; ++b) ++count[b][(word_[i] >> (8 * b)) & 0xff];
    }
    for (int b = 0; b < 8; ++b) {
        std::array<int, 256>& place = count[b];
        const int shift = 8 * b;
        if (place[(word_[0] >> shift) & 0xff] == M) continue;
        int next = 0;
        for (int& c : place) {
            const int n = c;
            c = next;
            next += n;
        }
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t to = static_cast<std::size_t>(place[(word_[i] >> shift) & 0xff]++);
            nextWord_[to] = word_[i];
            nextOrder_[to] = order_[i];
        }
        word_.swap(nextWord_);
        order_.swap(nextOrder_);
    }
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
