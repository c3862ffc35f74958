// corvan-ibd --robust, steps two and three on the engine's side: the exact
// pieces of each pair joined across gaps of mismatches into segments, and
// each segment written as the pieces between the phase switches repaired in
// its two samples, with the haplotypes of the input.
//
// A piece is an exact run on the smoothed and repaired markers that meets
// the piece thresholds; the engine reports each at the site after its end.
// Two pieces of a pair join when the marker before the second lies at most
// gap-bp past the marker after the first, so that every mismatch between
// them lies within gap-bp of the first one. A segment is a maximal chain of
// joined pieces; it is written when it meets the thresholds, however short
// its pieces are: the segment seeds, whatever the errors in it.
//
// A segment ending at marker e can still grow while a piece may come that
// starts early enough: up to the first marker k past pos[e + 1] + gap-bp.
// At k every piece that ended by then has been reported, and one that has
// not is still running, so the pair agrees at k: segments whose pair
// differs at k close there, the others are watched until their pair
// differs (the piece that ended is then reported at that same site, and
// joins when it is one). Memory follows the segments open.
#ifndef CORVAN_ROBUST_JOINS_H
#define CORVAN_ROBUST_JOINS_H

#include <cstdint>
#include <deque>
#include <vector>

#include "chromosome_sites.h"
#include "match.h"
#include "robust_settings.h"
#include "search_settings.h"
#include "segment_writer.h"
#include "smoothing.h"

namespace corvan {

// The open segments by pair of haplotypes, a 64-bit key, in a table of
// open addressing, so that the millions of pieces that join nothing cost a
// probe or two each.
class SegmentIndex {
public:
    SegmentIndex();
    // The value of key, or -1.
    int find(std::uint64_t key) const;
    // Sets the value of key; -1 removes the key.
    void set(std::uint64_t key, int value);

private:
    struct Slot {
        std::uint64_t key;
        int value;
    };
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);

    std::size_t slotOf(std::uint64_t key) const;
    void erase(std::size_t slot);
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

class SegmentJoiner : public MatchSink {
public:
    // markers: the positions and cM of the chromosome's markers, which grow
    // as the sweep reads them; output: the thresholds of a segment;
    // repairs: the phase switches repaired (nullptr: none), at least up to
    // the site at hand.
    SegmentJoiner(const JoinSettings& settings, const Thresholds& output,
                  const ChromosomeSites& markers, SegmentWriter& writer,
                  const PhaseRepairs* repairs);

    // The pieces reported at the current site (the engine's sink).
    void take(const Match* pieces, int count) override;
    // After the reports of site k, not the last, whose codes are given:
    // closes the segments that can no longer grow and writes those that
    // meet the thresholds.
    void endSite(int k, const unsigned char* codes);
    // After the reports of the last site: closes and writes every segment.
    void finish();

    static Thresholds pieceThresholds(const JoinSettings& settings);

private:
    struct Segment {
        int a;  // a < b
        int b;
        int start;
        int end;
    };
    // A segment that may be closable: the segment in slot, if it is still
    // open with the pair and the end it had (else it has grown since and
    // has a newer entry, or closed).
    struct Check {
        int slot;
        int a;
        int b;
        int end;
        long long windowEnd;  // pos[end + 1] + gap-bp
    };

    bool current(const Check& check) const;
    bool joins(int end, int start) const;
    void add(const Match& piece, bool checked);
    // Closes the segment of the check; true when the pair differs at codes.
    bool closeWhereDiffering(const Check& check, const unsigned char* codes);
    void close(int slot);
    void writeClosed();
    // The segment as pieces of the input's haplotypes, from repair to
    // repair of its two samples, appended to lines_.
    void addObserved(const Segment& segment);
    // h, or its sample's other haplotype when the sample is swapped at site.
    int observedAt(int h, int site) const;

    const JoinSettings settings_;
    const Thresholds output_;
    const ChromosomeSites& markers_;
    SegmentWriter& writer_;
    const SampleTable& samples_;
    const PhaseRepairs* repairs_;
    std::vector<Match> arrived_;
    std::vector<Segment> segments_;
    std::vector<int> free_;
    SegmentIndex open_;
    std::deque<Check> checks_;  // in order of windowEnd
    std::vector<Check> watched_;
    std::vector<Segment> closed_;
    std::vector<PhaseRepair> cuts_;
    std::vector<Match> lines_;
};

}  // namespace corvan

#endif
