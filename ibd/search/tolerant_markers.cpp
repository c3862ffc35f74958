/*
 * Counts alleles to tell markers from other records, and keeps the latest markers as bit planes in
 * a ring of blocks, so that two haplotypes are compared a word at a time. add gathers a marker's
 * bits in pending_, and merge moves them into the block's words after every eighth marker, or
 * earlier when a walk asks for markers past merged_. The walks XOR the words of the two haplotypes
 * and find the nearest set bit. keepFrom drops blocks at the front, and add reuses their slots.
 */
#include "tolerant_markers.h"

#include <algorithm>
#include <cstring>

namespace corvan {

namespace {

// The sum of n codes of 0 and 1: eight at a time in the byte lanes of a
// word, for up to 255 words before a lane could overflow.
int sumOfBits(const unsigned char* codes, int n) {
    const std::uint64_t lowBytes = 0x00ff00ff00ff00ffULL;
    int sum = 0;
    int h = 0;
    while (n - h >= 8) {
        std::uint64_t lanes = 0;
        // For n = 5000 the passes take 2040, 2040 and 920 codes, and none is left for the loop at
        // the end.
        const int stop = h + 8 * std::min((n - h) / 8, 255);
        for (; h < stop; h += 8) {
            std::uint64_t word;
            std::memcpy(&word, codes + h, sizeof word);
            lanes += word;
        }
        // Adding neighbouring byte lanes gives four 16-bit sums of at most 510; the multiplication
        // gathers them in the top 16 bits, where their total of at most 2040 fits.
        const std::uint64_t pairs = (lanes & lowBytes) + ((lanes >> 8) & lowBytes);
        sum += static_cast<int>((pairs * 0x0001000100010001ULL) >> 48);
    }
    for (; h < n; ++h) sum += codes[h];
    return sum;
}

}  // namespace

bool MarkerTest::isMarker(const unsigned char* codes, int haplotypes, int alleles) {
    if (minMac_ == 0) return true;
    if (alleles == 2) {
        // The codes are 0 and 1: their sum counts the second allele.
        const int second = sumOfBits(codes, haplotypes);
        return std::min(second, haplotypes - second) >= minMac_;
    }
    std::fill(counts_.begin(), counts_.begin() + alleles, 0);
    for (int h = 0; h < haplotypes; ++h) ++counts_[codes[h]];
    int first = 0;
    int second = 0;
    for (int a = 0; a < alleles; ++a) {
        const int n = counts_[static_cast<std::size_t>(a)];
        if (n > first) {
            second = first;
            first = n;
        } else if (n > second) {
            second = n;
        }
    }
    return second >= minMac_;
}

// A block goes when its last marker is before marker: 128 drops blocks 0 and 1, 127 only block 0.
void MarkerWindow::keepFrom(int marker) {
    while (blocks_ > 0 && (firstBlock_ + 1) * kBlock <= marker) {
        ++firstBlock_;
        --blocks_;
    }
}

void MarkerWindow::add(const unsigned char* codes) {
    const int j = size_ % kBlock;
    const int index = size_ / kBlock;
    if (j == 0) {
        if (blocks_ == static_cast<int>(ring_.size())) {
            // A block's slot depends on the ring's size, so the held blocks are moved one by one:
            // block 5 goes from slot 1 of 4 to slot 5 of 8.
            std::vector<Block> ring(std::max<std::size_t>(2 * ring_.size(), 4));
            for (int i = firstBlock_; i < index; ++i) {
                ring[static_cast<std::size_t>(i) & (ring.size() - 1)] = std::move(
                    ring_[static_cast<std::size_t>(i) & (ring_.size() - 1)]);
            }
            ring_.swap(ring);
        }
        if (blocks_ == 0) firstBlock_ = index;
        ++blocks_;
        Block& fresh = ring_[static_cast<std::size_t>(index) & (ring_.size() - 1)];
        fresh.planes = 0;
        // Without this the resize below would keep the bits of the block that had the slot before.
        fresh.words.clear();
    }
    Block& block = ring_[static_cast<std::size_t>(index) & (ring_.size() - 1)];
    const std::size_t M = static_cast<std::size_t>(M_);
    unsigned char all = 0;
    // The highest bit set in any code gives the planes needed: codes 0, 1 and 2 give 3, so two
    // planes.
    for (std::size_t h = 0; h < M; ++h) all = static_cast<unsigned char>(all | codes[h]);
    int planes = 0;
    while (all >> planes) ++planes;
    if (planes > block.planes) {
        // New planes go after the old ones, which stay in place. Their zeros are right for the
        // block's earlier markers, whose codes had no such bit.
        block.words.resize(static_cast<std::size_t>(planes) * M, 0);
        block.planes = planes;
        if (pending_.size() < block.words.size()) pending_.resize(block.words.size(), 0);
    }
    // Each bit becomes a byte of 0 or 0xff and the marker's bit of it: byte
    // operations only, so that the loop stays 16 haplotypes wide.
    const unsigned char mask = static_cast<unsigned char>(1u << (j % 8));
    for (int p = 0; p < planes; ++p) {
        unsigned char* bytes = pending_.data() + static_cast<std::size_t>(p) * M;
        const unsigned char bit = static_cast<unsigned char>(1u << p);
        for (std::size_t h = 0; h < M; ++h) {
            const unsigned char on = static_cast<unsigned char>(0 - ((codes[h] & bit) != 0));
            bytes[h] = static_cast<unsigned char>(bytes[h] | (on & mask));
        }
    }
    ++size_;
    // Merging at each multiple of 8 keeps the pending bits within one byte of one block, as the
    // next marker starts again at bit 0.
    if (size_ % 8 == 0) merge();
}

// The pending markers lie in one byte's worth of their block: from the
// multiple of 8 at or before the first of them.
void MarkerWindow::merge() {
    if (merged_ == size_) return;
    Block& block = ring_[static_cast<std::size_t>(merged_ / kBlock) & (ring_.size() - 1)];
    // If a walk merged early at marker 74, the shift is 74 % 64 / 8 * 8 = 8, and marker 74, bit 2
    // of its pending byte, lands in bit 10 of the word.
    const int shift = merged_ % kBlock / 8 * 8;
    const std::size_t bytes = static_cast<std::size_t>(block.planes) * static_cast<std::size_t>(M_);
    std::uint64_t* words = block.words.data();
    unsigned char* pending = pending_.data();
    for (std::size_t i = 0; i < bytes; ++i) {
        words[i] |= static_cast<std::uint64_t>(pending[i]) << shift;
        pending[i] = 0;
    }
    merged_ = size_;
}

int MarkerWindow::previousDifference(int a, int b, int x) {
    if (x <= first()) return -1;
    if (x > merged_) merge();
    int index = (x - 1) / kBlock;
    // The bits of the markers before x in its block.
    const int bits = x - index * kBlock;
    // x = 130 gives block 2 and 2 bits, markers 128 and 129; x = 128 gives block 1 and all 64,
    // where the shift by 64 would be undefined.
    std::uint64_t mask = bits == kBlock ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
    for (; index >= firstBlock_; --index, mask = ~std::uint64_t(0)) {
        const std::uint64_t differ = differences(block(index), a, b) & mask;
        if (differ) return index * kBlock + 63 - __builtin_clzll(differ);
    }
    return -1;
}

int MarkerWindow::nextDifference(int a, int b, int x, int end) {
    if (x >= end) return end;
    if (end > merged_) merge();
    for (int index = x / kBlock; index * kBlock < end; ++index) {
        const int from = std::max(x - index * kBlock, 0);
        const std::uint64_t differ = differences(block(index), a, b) >> from;
        // Bits at or past end may be set too, hence the min: with x = 70 and end = 100, a first
        // difference at marker 110 returns 100. The test for zero must come first, as the count is
        // undefined for 0.
        if (differ) return std::min(index * kBlock + from + __builtin_ctzll(differ), end);
    }
    return end;
}

}  // namespace corvan
