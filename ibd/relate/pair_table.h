// The pairs of samples that share segments, and what each shares, added up
// chromosome by chromosome. A pair's segments wait until their chromosome
// ends, for their sharing depends on how they overlap: they are kept in the
// order they came, each with the rank of its pair among the pairs of the
// chromosome, which the pair's slot in the lookup table holds, so that a
// segment costs one look into the table and no visit to its pair. When the
// chromosome ends the segments are grouped by that rank, and each pair is
// visited once. Memory follows the pairs (their totals and slots), plus the
// segments of the chromosome being read.
#ifndef CORVAN_PAIR_TABLE_H
#define CORVAN_PAIR_TABLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "map_lookup.h"
#include "shared_pieces.h"

namespace corvan {

// Sample names, numbered from 0 in the order they first come.
class SampleNames {
public:
    // The numbers of count names into ids, each given a new one when it is
    // new, in order. Their slots, entries and texts, which lie anywhere in
    // tables larger than the caches, are fetched for all of them together,
    // a step ahead of their use. count is at most kMaxNames.
    static constexpr int kMaxNames = 128;
    void idsOf(const std::string_view* names, int count, int* ids);
    std::string_view name(int id) const;
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint32_t offset;
        std::uint32_t length;
    };
    int idOf(std::string_view name, std::uint64_t hash);
    void grow();
    std::string text_;             // the names one after the other
    std::vector<Entry> entries_;   // by id
    // Open addressing: the top 32 bits of a name's hash above its id, so
    // that most names that differ are told apart without their entries.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    std::vector<std::uint64_t> slots_;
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

// A segment of haplotype hapA of sample a with haplotype hapB of sample b
// (a != b), and its length on the map.
struct SampleSegment {
    int a;
    int hapA;
    int b;
    int hapB;
    int start;
    int end;
    double cM;
};

class PairTable {
public:
    // Segments on the chromosome being read. They come in batches so that
    // the slots of their pairs, scattered over memory, are fetched together
    // rather than one after the other.
    void add(const SampleSegment* segments, int count);
    // Ends the chromosome whose map is given: each pair's sharing there is
    // added to its totals, and shown piece by piece to listener when one is
    // given, the pairs in the order they first came on the chromosome.
    void endChromosome(const MapLookup& map, PieceListener* listener);

    int pairs() const { return count_; }
    const PairTotals& totals(int pair) const { return entry(pair); }
    // Gives back the memory of the lookup table, once every segment is in.
    void finish();

private:
    // A segment waiting for its chromosome to end.
    struct Waiting {
        int rank;  // of its pair among the pairs of the chromosome
        PairSegment segment;  // its pairing in the pair's own orientation
        double cM;
    };
    struct Slot {
        // The smaller sample id above the larger; the top bit is set when
        // the pair's first sample is the larger.
        std::uint64_t key;
        int pair;  // -1: empty
        // stamp_ plus the pair's rank on the chromosome being read, when
        // the pair has segments there; less than stamp_ otherwise.
        std::uint32_t rank;
    };
    // The totals lie in pages that never move, so that the table grows
    // without copying them, and the ones fetched ahead stay where they are.
    static constexpr int kPageBits = 16;
    PairTotals& entry(int pair) { return pages_[pair >> kPageBits][pair & ((1 << kPageBits) - 1)]; }
    const PairTotals& entry(int pair) const {
        return pages_[pair >> kPageBits][pair & ((1 << kPageBits) - 1)];
    }
    int newPair(int a, int b);
    void reserve(std::size_t more);
    Slot& slotOf(const SampleSegment& s, std::size_t slot);
    // Adds the segments of pair, count indices into waiting_, to its totals.
    void addPair(int pair, const int* segments, int count, const MapLookup& map,
                 PieceListener* listener);
    void restartRanks();

    std::vector<std::unique_ptr<PairTotals[]>> pages_;
    int count_ = 0;
    std::vector<Slot> slots_;  // open addressing, at most three quarters full
    std::uint32_t stamp_ = 1;  // above the rank of a new slot
    std::vector<int> touched_;  // the pairs with segments waiting, by rank
    std::vector<Waiting> waiting_;  // in the order they came
    std::vector<int> grouped_;  // the indices of waiting_ by rank
    std::vector<int> groupStart_;
    std::vector<std::size_t> home_;  // the first slot of each segment of a batch
    std::vector<PairSegment> segments_;  // room for one pair's segments
    std::vector<SharedPiece> pieces_;
    PieceSweep sweep_;
};

}  // namespace corvan

#endif
