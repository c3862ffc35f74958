/*
 * Turns a pair's segments into start and end events, sorts them by position and sweeps along them
 * once, closing a piece wherever the sharing changes.
 */
#include "shared_pieces.h"

#include <algorithm>

namespace corvan {

void PieceSweep::run(const std::vector<PairSegment>& segments, const MapLookup& map,
                     std::vector<SharedPiece>& pieces) {
    pieces.clear();
    events_.clear();
    for (const PairSegment& s : segments) {
        events_.push_back({s.start, s.pairing, +1});
        events_.push_back({s.end, s.pairing, -1});
    }
    std::sort(events_.begin(), events_.end(),
              [](const Event& x, const Event& y) { return x.position < y.position; });
    // Counts, not flags, since segments of one pairing may overlap. Pairing 0 over 100-300 with
    // pairing 3 over 200-400 gives IBD1 for 100-200, IBD2 for 200-300 and IBD1 for 300-400.
    int covering[4] = {0, 0, 0, 0};
    Sharing current = Sharing::none;
    int pieceStart = 0;
    double pieceStartCM = 0;
    for (std::size_t i = 0; i < events_.size();) {
        // All the events at one position come before the sharing after it.
        const int position = events_[i].position;
        for (; i < events_.size() && events_[i].position == position; ++i) {
            covering[events_[i].pairing] += events_[i].step;
        }
        unsigned pairings = 0;
        for (int p = 0; p < 4; ++p) pairings |= (covering[p] > 0 ? 1u : 0u) << p;
        const Sharing next = sharingOf(pairings);
        // Segments that meet at one position leave no break here, and a segment of zero length
        // cancels itself out.
        if (next == current) continue;
        const double cM = map.cMAt(position);
        if (current != Sharing::none) {
            pieces.push_back({pieceStart, position, cM - pieceStartCM, current});
        }
        current = next;
        pieceStart = position;
        pieceStartCM = cM;
    }
}

}  // namespace corvan
