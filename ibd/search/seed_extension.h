// corvan-ibd --tolerant: hap-ibd's seeds, extended backward and forward
// across short gaps of mismatches, on the markers of one chromosome as the
// sweep reaches them (the model is described in the README).
//
// The engine finds the seeds, the exact runs of at least min-seed cM and
// min-markers markers, twice: once at the site after the one where a run
// first reaches that length (then its start is known and the markers
// before it have all been read), and once at the site after its end. The
// extensions walk the two haplotypes of the pair over the markers' alleles
// directly, in a window of the latest markers (tolerant_markers.h), so the
// work follows the seeds and the markers their extensions cross:
//
// - backward, when the seed reaches its length: the walk goes back from
//   the seed's start as hap-ibd's does; a seed whose walk meets another
//   seed is dropped, and that, or a start the walk moved, is noted by
//   pair until the seed ends (a pair has one run at a time);
// - forward, from the seed's end: the walk is resumed whenever a block of
//   64 markers is complete, over the new markers only, until a step fails
//   or the chromosome ends.
//
// Segments are written as they close, ordered by the marker where that was
// decided, then by pair and start, each once. The window keeps the markers
// from those that forward walks have not passed and from a reach before
// the earliest start a later seed may have: the larger of 256 MB of
// alleles and three seed lengths. A backward walk that needs a marker
// dropped before it stops, keeping the start it has reached, and is
// counted.
#ifndef CORVAN_SEED_EXTENSION_H
#define CORVAN_SEED_EXTENSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chromosome_sites.h"
#include "match.h"
#include "search_settings.h"
#include "segment_writer.h"
#include "tolerant_markers.h"

namespace corvan {

// A value for each pair of haplotypes a < b: an open-addressing table, as
// seeds come and go by the hundred thousand.
class PairTable {
public:
    void set(int a, int b, int value);
    // The value of the pair, removed from the table; false when it has none.
    bool take(int a, int b, int& value);

private:
    static std::uint64_t keyOf(int a, int b);  // never 0
    std::size_t slotOf(std::uint64_t key) const;
    void grow();

    std::vector<std::uint64_t> keys_;  // 0: empty
    std::vector<int> values_;
    std::size_t count_ = 0;
    int shift_ = 64;  // 64 - log2 of the slots
};

// Where the tolerant mode's sweep sends each chromosome's markers and
// seeds, in the order of its sites: the extender itself, or on threads a
// record of the calls that the extender's own stage replays.
class SeedSink {
public:
    virtual ~SeedSink() = default;
    // As for SeedExtender.
    virtual void addMarker(const unsigned char* codes, int firstStart) = 0;
    virtual MatchSink& reaching() = 0;
    virtual MatchSink& ending() = 0;
    virtual void finish() = 0;
    virtual void abandon() = 0;
};

class SeedExtender : public SeedSink {
public:
    // markers: the positions and cM of the chromosome's markers, which grow
    // as the sweep reads them.
    SeedExtender(const TolerantSettings& settings, const ChromosomeSites& markers, int haplotypes,
                 SegmentWriter& writer);

    // The codes of the next marker. No seed that reaches its length from
    // now on starts before firstStart.
    void addMarker(const unsigned char* codes, int firstStart) override;
    // The seeds as they reach their length: matches over start..k-1 at site
    // k, whether the pair agrees at k or not.
    MatchSink& reaching() override { return reaching_; }
    // The seeds at their end.
    MatchSink& ending() override { return ending_; }
    // After the last marker's reports: closes and writes every segment.
    void finish() override;
    // The markers stop before the chromosome's last: writes the segments
    // whose end is already decided.
    void abandon() override;

    // The backward walks that stopped at the window's first marker.
    long long cutWalks() const { return cutWalks_; }

private:
    // A segment growing forward, and the step from the mismatch after its
    // end: the gap's end once read, its last mismatch, and the markers seen
    // past it while looking for the mismatch that ends the run tried.
    struct Extension {
        int a;
        int b;
        int start;
        int end;
        int mismatch;     // end + 1, where the pair differs
        int gapEnd = -1;  // the first marker more than max-gap bp past it
        int gapLast = -1;
        int next = -1;
        int needs() const;
    };
    struct Closed {
        int marker;  // where the segment's end was decided
        Match segment;
    };

    struct Reaching : MatchSink {
        SeedExtender& extender;
        explicit Reaching(SeedExtender& e) : extender(e) {}
        void take(const Match* matches, int count) override;
    };
    struct Ending : MatchSink {
        SeedExtender& extender;
        explicit Ending(SeedExtender& e) : extender(e) {}
        void take(const Match* matches, int count) override;
    };

    int position(int k) const { return markers_.position[static_cast<std::size_t>(k)]; }
    double length(int s, int e) const {
        return markers_.cM[static_cast<std::size_t>(e)] - markers_.cM[static_cast<std::size_t>(s)];
    }
    bool isSeed(int s, int e) const;
    bool isExtension(int s, int e) const;
    // The start of the segment grown backward from the seed of a and b that
    // starts at start; -1 when the walk meets another seed.
    int extendedStart(int a, int b, int start);
    void findGaps(int n);
    // The run a backward step from start tries.
    bool runBeforeGap(int a, int b, int start, int& runStart, int& runEnd);
    void startExtension(const Match& seed);
    // Walks x over the markers before end; true when its segment closed.
    bool advance(Extension& x, int end);
    void advanceAll(int end);
    void close(const Extension& x, int marker);
    void writeClosed();

    const TolerantSettings& settings_;
    const Thresholds seed_;
    const Thresholds extension_;
    const ChromosomeSites& markers_;
    SegmentWriter& writer_;
    MarkerWindow window_;
    const int reach_;
    Reaching reaching_;
    Ending ending_;
    // By pair, for a seed that has reached its length and not yet ended:
    // kDropped, or its extended start when that is not its own.
    PairTable starts_;
    std::vector<Extension> extensions_;
    int needed_ = 0;  // the earliest marker an open extension reads again
    // By marker: the first of the gap before it, and the first past the gap
    // after it, for the markers whose gap has ended.
    std::vector<int> gapStart_;
    std::vector<int> gapEnd_;
    int gapsStarted_ = 0;
    std::vector<Closed> closed_;
    std::vector<Match> written_;
    long long cutWalks_ = 0;
};

}  // namespace corvan

#endif
