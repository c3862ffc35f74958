// corvan-ibd --tolerant: which records are markers, and the exact runs of
// the markers joined into chains across short gaps of mismatches.
//
// The engine reports every exact run long enough to be an extension (and so
// every seed), at the site after its end. Two runs of a pair join when every
// mismatch between them lies within max-gap bp of the first one, that is
// when the position of the last marker before the second run is at most
// max-gap bp past the first marker after the first run. A chain is a
// maximal sequence of such joined runs; it is written when it holds a seed
// and is long enough, at the site where it can no longer grow.
//
// A chain ending at marker e can still grow while a run may come whose
// start follows a mismatch at no more than pos[e+1] + max-gap (the window).
// Once the sweep is at the first marker k past the window, every such run
// that has ended has been reported, and one that has not is still running,
// so the pair agrees at k. Chains whose pair differs at k close there; the
// others are watched, site by site, until their pair differs (the run that
// ended is then reported at that same site, and joins, when it is long
// enough) or until the pair has agreed from k on for an extension's length:
// the run is then sure to be reported, and to join, when it ends. Memory
// follows the chains open, not the panel.
#ifndef CORVAN_TOLERANT_CHAINS_H
#define CORVAN_TOLERANT_CHAINS_H

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "chromosome_sites.h"
#include "match.h"
#include "search_settings.h"
#include "segment_writer.h"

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

class ChainJoiner : public MatchSink {
public:
    // markers: the positions and cM of the chromosome's markers, which grow
    // as the sweep reads them.
    ChainJoiner(const TolerantSettings& settings, const ChromosomeSites& markers,
                SegmentWriter& writer);

    // The codes of the site that the sweep is at, copied.
    void keepCodes(const unsigned char* codes, int haplotypes);
    // The runs reported at the current site (the engine's sink).
    void take(const Match* matches, int count) override;
    // After the reports of site k (not the last): closes the chains that
    // can no longer grow and writes those that are segments.
    void endSite(int k);
    // Before the reports of the last site.
    void enterLastSite() { atLastSite_ = true; }
    // After them: closes and writes every chain.
    void finish();

private:
    struct Chain {
        int start;
        int end;
        bool seeded;
    };
    // A chain that may be closable: the chain of key, if it still ends at
    // end (else it has grown since and has a newer entry).
    struct Check {
        std::uint64_t key;
        int end;
        long long windowEnd;  // pos[end + 1] + max-gap
        int watchedFrom;      // the first site past the window
    };

    bool joins(int end, int start) const;
    // Whether the chain of check is still the one it was made for.
    Chain* current(const Check& check);
    bool pairDiffers(std::uint64_t key) const;
    // At site k, past the window of check: closes the chain when its pair
    // differs; true when it must be watched further.
    bool stillOpen(const Check& check, int k);
    void close(std::uint64_t key, const Chain& chain);
    void writeClosed();

    const TolerantSettings& settings_;
    const Thresholds seed_;
    const Thresholds extension_;
    const ChromosomeSites& markers_;
    SegmentWriter& writer_;
    std::vector<unsigned char> codes_;
    std::unordered_map<std::uint64_t, Chain> chains_;
    std::deque<Check> windows_;   // in order of windowEnd
    std::vector<Check> watched_;  // past their window, pair still agreeing
    std::vector<Check> stillWatched_;
    std::vector<Match> closed_;
    bool atLastSite_ = false;
};

}  // namespace corvan

#endif
