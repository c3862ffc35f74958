// The order of a range's own sites, for ranges swept at the same time.
#ifndef CORVAN_RANGE_ORDER_H
#define CORVAN_RANGE_ORDER_H

#include <cstdint>
#include <vector>

#include "range_codes.h"
#include "sweep.h"

namespace corvan {

// The state that a sweep of a range's sites begun from identityState leaves
// at the range's last site: the haplotypes stably sorted by their codes
// read from the last site back, and each one's divergence value from the one
// above. It is what RangeJoin takes, found by a radix sort instead of a
// sweep: each haplotype's codes at the range's sites are packed into a key,
// as many bits per site as its largest code needs, the last site's at the
// top (a field never straddles two bytes), and a pass of the sort then
// takes a byte, up to eight sites, where a sweep takes one. Where many
// haplotypes share a key, as in real panels, only the distinct keys are
// sorted, and the haplotypes then placed by their keys' ranks. The working
// storage is kept from one range to the next.
class RangeOrder {
public:
    // codes: those of the sites from first to last. The order is that of
    // the codes at first to last - 1: the state at last.
    void sort(const RangeCodes& codes, int first, int last, SweepState& into);

    // The working storage it takes for M haplotypes and sites of two
    // alleles (more for more).
    static std::size_t storageBytes(int M, int sites);

private:
    void packKeys(const RangeCodes& codes, int first, int last);
    void transposeBits(const RangeCodes& codes, int first, int w);
    int findDistinctKeys(int M, int* groupOf);
    void sortKeys(const std::uint64_t* keys, int n);
    void sortByWord(const std::uint64_t* keys, int n);
    void scatterByByte(int shift, int n);
    void divergences(const std::uint64_t* keys, int n, int first, int* divergence) const;
    void spreadGroups(int M, int distinct, int first, SweepState& into);

    // Where a site's codes go in the keys: byte and shift within it; and
    // whether they are kept as bits.
    struct Field {
        int site;
        int byte;
        int shift;
        bool bits;
    };

    int words_ = 0;
    std::vector<Field> fields_;
    // Byte b of a block's keys, for each of its haplotypes, at b * 2048.
    std::vector<std::uint64_t> planes_;
    std::vector<std::uint64_t> keys_;  // word w of haplotype h at w * M + h
    std::vector<int> siteOfBit_;       // by bit of the key, from word 0's lowest
    std::vector<bool> ofBits_;         // by word: whether all its sites are bits
    std::vector<int> order_;
    std::vector<int> nextOrder_;
    std::vector<std::uint64_t> word_;  // the word sorted by last, in order_
    std::vector<std::uint64_t> nextWord_;
    // The distinct keys: a hash table of their numbers, and by number the
    // first haplotype of each, its words (as keys_ has them), its
    // divergence value from the one above once sorted, its rank, and the
    // first place of its haplotypes.
    struct Slot {
        std::uint64_t mixed;  // the key's words mixed
        int number;           // -1: free
    };
    std::vector<Slot> table_;
    std::vector<int> firstOf_;
    std::vector<std::uint64_t> distinct_;
    std::vector<int> distinctDivergence_;
    std::vector<int> rankOf_;
    std::vector<int> place_;
    int skipped_ = 0;  // ranges still to sort without looking for them
};

}  // namespace corvan

#endif
