// The pairs of samples that share segments, and what each shares, added up
// chromosome by chromosome. A pair's segments wait until their chromosome
// ends, for their sharing depends on how they overlap; the first of them is
// held in the pair's own entry, so that memory follows the pairs, plus the
// further segments of pairs that share several on the chromosome being read.
#ifndef CORVAN_PAIR_TABLE_H
#define CORVAN_PAIR_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map_lookup.h"
#include "shared_pieces.h"

namespace corvan {

// Sample names, numbered from 0 in the order they first come.
class SampleNames {
public:
    // The number of name, given a new one when it is new.
    int idOf(std::string_view name);
    std::string_view name(int id) const;
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint32_t offset;
        std::uint32_t length;
    };
    void grow();
    std::string text_;             // the names one after the other
    std::vector<Entry> entries_;   // by id
    std::vector<int> slots_;       // open addressing: an id, or -1
};

// What one pair shares over the chromosomes read so far.
struct PairTotals {
    int first;   // the sample ids, in the order the pair's first segment has them
    int second;
    int segments = 0;
    double ibd1CM = 0;
    double ibd2CM = 0;
};

// Called with each piece of a pair's sharing when its chromosome ends.
class PieceListener {
public:
    virtual ~PieceListener() = default;
    virtual void piece(const PairTotals& pair, const SharedPiece& piece) = 0;
};

class PairTable {
public:
    // A segment of haplotype hapA of sample a with haplotype hapB of sample b
    // (a != b) on the chromosome being read.
    void add(int a, int hapA, int b, int hapB, int start, int end);
    // Ends the chromosome whose map is given: each pair's sharing there is
    // added to its totals, and shown piece by piece to listener when one is
    // given.
    void endChromosome(const MapLookup& map, PieceListener* listener);

    const std::vector<PairTotals>& totals() const { return totals_; }

private:
    // The segments of one pair on the chromosome being read.
    struct Waiting {
        PairSegment first;
        int count = 0;
        int more = -1;  // the next ones, a list in more_
    };
    struct More {
        PairSegment segment;
        int next;
    };
    int pairOf(int a, int b);
    void grow();
    void addPair(int index, const MapLookup& map, PieceListener* listener);

    std::vector<PairTotals> totals_;
    std::vector<Waiting> waiting_;       // by pair
    std::vector<std::uint64_t> keys_;    // by pair: the smaller id, the larger
    std::vector<int> slots_;             // open addressing: a pair, or -1
    std::vector<int> touched_;           // the pairs with segments waiting
    std::vector<More> more_;
    std::vector<PairSegment> segments_;  // room for one pair's segments
    std::vector<SharedPiece> pieces_;
    PieceSweep sweep_;
};

}  // namespace corvan

#endif
