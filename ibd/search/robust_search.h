// corvan-ibd --robust: one chromosome's search, the markers repaired and
// smoothed on the way to the engine (smoothing.h), the engine's pieces
// joined into segments on the way out (robust_joins.h). On one thread the
// two halves follow each other marker by marker; on threads the smoother
// runs a stage ahead of the engine's half (staged_sweep.h).
#ifndef CORVAN_ROBUST_SEARCH_H
#define CORVAN_ROBUST_SEARCH_H

#include <memory>
#include <vector>

#include "robust_joins.h"
#include "segment_steps.h"
#include "smoothing.h"

namespace corvan {

// Whether the settings ask anything of the smoother.
bool smooths(const SmoothingSettings& settings);
// The first haplotype of each diploid sample.
std::vector<int> diploidSamples(const SampleTable& samples);
// The smoother of the settings, or none when they ask nothing of it.
// Throws OutOfMemory.
std::unique_ptr<Smoother> smootherOf(const SmoothingSettings& settings, const SampleTable& samples);

// The engine's half on one chromosome: the final codes of each marker in
// turn swept for the pieces, which the joiner joins into segments. A
// marker's pieces are all handed over before the joiner closes the
// segments that can no longer grow.
class PieceJoins {
public:
    // repairs: the smoother's (nullptr: none), holding those of every
    // marker handed to sweep.
    PieceJoins(const SearchSettings& settings, const ChromosomeSites& sites, SegmentWriter& writer,
               EngineSearch& engine, const PhaseRepairs* repairs);

    // The final codes of the next marker.
    void sweep(const unsigned char* codes);
    // After the last marker: every segment closed and written.
    void finish();
    void saveState(SweepState& into) const { search_.saveState(into); }

private:
    LongMatchSearch& search_;
    const Thresholds pieces_;
    LengthLimit limit_;
    SegmentJoiner joiner_;
    std::vector<unsigned char> codes_;  // of the marker the engine is at
    int swept_ = 0;                     // markers handed to the engine
};

// The robust mode's search on engine, on one thread. Throws OutOfMemory.
std::unique_ptr<SiteSearch> robustSearch(const SearchSettings& settings,
                                         const ChromosomeSites& sites, SegmentWriter& writer,
                                         EngineSearch& engine);

}  // namespace corvan

#endif
