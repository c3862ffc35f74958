#include "tolerant_markers.h"

#include <algorithm>

namespace corvan {

bool MarkerTest::isMarker(const unsigned char* codes, int haplotypes, int alleles) {
    if (minMac_ == 0) return true;
    if (alleles == 2) {
        // The codes are 0 and 1: their sum counts the second allele.
        int second = 0;
        for (int h = 0; h < haplotypes; ++h) second += codes[h];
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
        fresh.words.clear();
    }
    Block& block = ring_[static_cast<std::size_t>(index) & (ring_.size() - 1)];
    const std::size_t M = static_cast<std::size_t>(M_);
    unsigned char all = 0;
    for (std::size_t h = 0; h < M; ++h) all = static_cast<unsigned char>(all | codes[h]);
    int planes = 0;
    while (all >> planes) ++planes;
    if (planes > block.planes) {
        block.words.resize(static_cast<std::size_t>(planes) * M, 0);
        block.planes = planes;
    }
    for (int p = 0; p < planes; ++p) {
        std::uint64_t* words = block.words.data() + static_cast<std::size_t>(p) * M;
        for (std::size_t h = 0; h < M; ++h) {
            words[h] |= static_cast<std::uint64_t>((codes[h] >> p) & 1) << j;
        }
    }
    ++size_;
}

int MarkerWindow::previousDifference(int a, int b, int x) const {
    if (x <= first()) return -1;
    int index = (x - 1) / kBlock;
    // The bits of the markers before x in its block.
    const int bits = x - index * kBlock;
    std::uint64_t mask = bits == kBlock ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
    for (; index >= firstBlock_; --index, mask = ~std::uint64_t(0)) {
        const std::uint64_t differ = differences(block(index), a, b) & mask;
        if (differ) return index * kBlock + 63 - __builtin_clzll(differ);
    }
    return -1;
}

int MarkerWindow::nextDifference(int a, int b, int x, int end) const {
    if (x >= end) return end;
    for (int index = x / kBlock; index * kBlock < end; ++index) {
        const int from = std::max(x - index * kBlock, 0);
        const std::uint64_t differ = differences(block(index), a, b) >> from;
        if (differ) return std::min(index * kBlock + from + __builtin_ctzll(differ), end);
    }
    return end;
}

}  // namespace corvan
