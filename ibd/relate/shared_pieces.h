// What two samples share along one chromosome, from the segments of their
// four haplotype pairings: at each position the pair is
//   IBD2 where the pairings covering it match both haplotypes of each
//        sample with both of the other's: (1,1) and (2,2), or (1,2) and (2,1);
//   IBD1 where at least one pairing covers it, but not so;
//   neither where none does.
// A segment covers the stretch from its start to its end position, whose
// length is cM(end) - cM(start).
#ifndef CORVAN_SHARED_PIECES_H
#define CORVAN_SHARED_PIECES_H

#include <cstdint>
#include <vector>

#include "map_lookup.h"

namespace corvan {

// The pairing of haplotype a of the first sample with haplotype b of the
// second (each 1 or 2): 0 for (1,1), 1 for (1,2), 2 for (2,1), 3 for (2,2).
inline int pairingOf(int a, int b) { return (a - 1) * 2 + (b - 1); }

// The sharing of a set of covering pairings, bit p for pairing p.
enum class Sharing : std::uint8_t { none, ibd1, ibd2 };
inline Sharing sharingOf(unsigned pairings) {
    if ((pairings & 0x9u) == 0x9u || (pairings & 0x6u) == 0x6u) return Sharing::ibd2;
    return pairings ? Sharing::ibd1 : Sharing::none;
}

struct PairSegment {
    int start;
    int end;
    int pairing;
};

// A maximal stretch of one sharing, IBD1 or IBD2.
struct SharedPiece {
    int start;
    int end;
    double cM;
    Sharing sharing;
};

// Cuts the segments of one pair into the pieces of their sharing, in
// position order, keeping its room from call to call.
class PieceSweep {
public:
    // The pieces of segments (in any order; overlaps of one pairing allowed)
    // into pieces, replacing what it held.
    void run(const std::vector<PairSegment>& segments, const MapLookup& map,
             std::vector<SharedPiece>& pieces);

private:
    struct Event {
        int position;
        int pairing;
        int step;  // +1 where a segment starts, -1 where it ends
    };
    std::vector<Event> events_;
};

}  // namespace corvan

#endif
