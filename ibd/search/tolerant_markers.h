// corvan-ibd --tolerant: which records are markers, and the alleles of the
// latest markers, held so that a walk along one pair of haplotypes reads 64
// markers at a time.
#ifndef CORVAN_TOLERANT_MARKERS_H
#define CORVAN_TOLERANT_MARKERS_H

#include <cstddef>
#include <cstdint>
#include <deque>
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

    // Empty, for a new chromosome; the storage is kept.
    void clear();
    // The codes of marker size(), one per haplotype.
    void add(const unsigned char* codes);
    // Drops the blocks wholly before marker.
    void keepFrom(int marker);

    int size() const { return size_; }
    int first() const { return firstBlock_ * kBlock; }
    // The bytes held, for the memory it takes.
    std::size_t bytes() const;

    // The last marker before x at which a and b differ, from first() on;
    // -1 when there is none.
    int previousDifference(int a, int b, int x) const;
    // The first marker from x up to end - 1 at which a and b differ (x >=
    // first(), end <= size()); end when there is none.
    int nextDifference(int a, int b, int x, int end) const;

    static constexpr int kBlock = 64;

private:
    struct Block {
        int planes = 0;
        std::vector<std::uint64_t> words;  // plane p, haplotype h: p * M + h
    };
    // Bit j set where a and b differ at the block's marker j.
    std::uint64_t differences(const Block& block, int a, int b) const;
    const Block& block(int index) const {
        return blocks_[static_cast<std::size_t>(index - firstBlock_)];
    }

    int M_;
    int size_ = 0;
    int firstBlock_ = 0;
    std::deque<Block> blocks_;
    std::vector<Block> spare_;  // dropped blocks, for their storage
};

}  // namespace corvan

#endif
