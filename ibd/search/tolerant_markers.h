// corvan-ibd --tolerant: which records are markers, and the alleles of the
// latest markers, held so that a walk along one pair of haplotypes reads 64
// markers at a time.
#ifndef CORVAN_TOLERANT_MARKERS_H
#define CORVAN_TOLERANT_MARKERS_H

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "match.h"

namespace corvan {

// Tells markers from the other records by their minor allele count: the
// count of the second most frequent allele.
class MarkerTest {
public:
    explicit MarkerTest(int minMac) : minMac_(minMac), counts_(kMaxAlleleCodes) {}
    bool isMarker(const unsigned char* codes, int haplotypes, int alleles);

private:
    int minMac_;
    std::vector<int> counts_;
};

// The alleles of a chromosome's markers from first() to size() - 1, in
// blocks of 64 markers. A block holds one bit plane for each bit of its
// largest code, a word per haplotype in each plane, bit j for the block's
// marker j: two haplotypes differ at a marker when their bits differ in
// some plane. The blocks before the one a walk may still need are dropped.
class MarkerWindow {
public:
    explicit MarkerWindow(int haplotypes) : M_(haplotypes) {}

    // The codes of marker size(), one per haplotype.
    void add(const unsigned char* codes);
    // Drops the blocks wholly before marker.
    void keepFrom(int marker);

    int size() const { return size_; }
    int first() const { return std::min(firstBlock_ * kBlock, size_); }

    // The last marker before x at which a and b differ, from first() on;
    // -1 when there is none.
    int previousDifference(int a, int b, int x);
    // The first marker from x up to end - 1 at which a and b differ (x >=
    // first(), end <= size()); end when there is none.
    int nextDifference(int a, int b, int x, int end);

    static constexpr int kBlock = 64;

private:
    struct Block {
        int planes = 0;
        std::vector<std::uint64_t> words;  // plane p, haplotype h: p * M + h
    };
    // Bit j set where a and b differ at the block's marker j.
    std::uint64_t differences(const Block& block, int a, int b) const {
        std::uint64_t differ = 0;
        const std::uint64_t* words = block.words.data();
        for (int p = 0; p < block.planes; ++p, words += M_) differ |= words[a] ^ words[b];
        return differ;
    }
    const Block& block(int index) const {
        return ring_[static_cast<std::size_t>(index) & (ring_.size() - 1)];
    }

    // The bits of the markers from merged_ on gather in a byte per
    // haplotype and plane, 16 haplotypes to an instruction, and go into the
    // words eight markers at a time, or when a walk reads them.
    void merge();

    int M_;
    int size_ = 0;
    int merged_ = 0;
    std::vector<unsigned char> pending_;
    int firstBlock_ = 0;
    int blocks_ = 0;  // held, from firstBlock_ on
    // Block i in slot i mod the ring's size, a power of two; a dropped
    // block's slot keeps its storage for the block that takes it next.
    std::vector<Block> ring_;
};

}  // namespace corvan

#endif
