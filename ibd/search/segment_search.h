// corvan-ibd's sweep on one thread: the sites that the reader hands over,
// chromosome by chromosome, through one of the engine's searches, with the
// length thresholds turned into the engine's per-site limit.
#ifndef CORVAN_SEGMENT_SEARCH_H
#define CORVAN_SEGMENT_SEARCH_H

#include "ibd_input.h"
#include "progress.h"
#include "search_settings.h"
#include "segment_writer.h"
#include "site_reader.h"

namespace corvan {

// Sweeps every record of input and writes the segments found to outputs,
// all of them handed over on return (on an error, those before it). A
// chromosome is one sweep; its records come together, in non-decreasing
// position. Fills summary as it goes (readSites). Throws InputError,
// OutputError, OutOfMemory.
void findSegments(RecordInput& input, const SearchSettings& settings, const SegmentOutputs& outputs,
                  Progress& progress, SearchSummary& summary);

}  // namespace corvan

#endif
