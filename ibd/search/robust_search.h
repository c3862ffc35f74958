// corvan-ibd --robust: one chromosome's search, the markers repaired and
// smoothed on the way to the engine (smoothing.h), the engine's pieces
// joined into segments on the way out (robust_joins.h).
#ifndef CORVAN_ROBUST_SEARCH_H
#define CORVAN_ROBUST_SEARCH_H

#include <memory>

#include "segment_steps.h"

namespace corvan {

// The robust mode's search on engine. Throws OutOfMemory.
std::unique_ptr<SiteSearch> robustSearch(const SearchSettings& settings,
                                         const ChromosomeSites& sites, SegmentWriter& writer,
                                         EngineSearch& engine);

}  // namespace corvan

#endif
