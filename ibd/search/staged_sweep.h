// corvan-ibd's tolerant and robust modes on several threads. Their sweeps
// carry what they hold from each marker of a chromosome to the next (the
// seeds' extensions, the smoother's order, the open segments), so the work
// is cut into stages instead of ranges: the reader, with the marker test,
// hands the markers in batches to stages on threads of their own, each
// taking the batches in order; for --robust the smoother, then the engine
// with the joiner, for --tolerant the engine, then the seeds' extension.
// The output is the one-thread sweep's, byte for byte, up to an error too.
//
// Memory: besides the one-thread sweep's, at most four batches in flight,
// each of sitesPerRange(M) markers (about 2 MB of codes: M bits per marker
// of two alleles, M bytes for any other) and, for --robust, their final
// codes (M bytes per marker), for --tolerant the engine's calls of the
// extender (16 bytes per seed reported, 8 per call).
#ifndef CORVAN_STAGED_SWEEP_H
#define CORVAN_STAGED_SWEEP_H

#include "ibd_input.h"
#include "progress.h"
#include "search_settings.h"
#include "segment_writer.h"
#include "site_reader.h"

namespace corvan {

// findSegments for the tolerant or robust mode, on a thread per stage.
// Throws InputError, OutputError, OutOfMemory, ThreadsUnavailable.
void findSegmentsStaged(RecordInput& input, const SearchSettings& settings,
                        const SegmentOutputs& outputs, Progress& progress, SearchSummary& summary);

}  // namespace corvan

#endif
