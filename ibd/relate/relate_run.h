// corvan-relate's run: the segment files read once, in order, each
// chromosome's segments added up pair by pair when the chromosome ends, and
// the table of pairs written at the end.
#ifndef CORVAN_RELATE_RUN_H
#define CORVAN_RELATE_RUN_H

#include "relate_options.h"

namespace corvan {

// Runs corvan-relate on checked options; returns the exit status. Throws
// RelateUsageError for settings that do not go together, InputError for an
// input, a map or an output that cannot be used (naming it, and for a line
// its number), OutputError when an output cannot be written. A failed run
// removes the files it was writing.
int runRelate(const RelateOptions& options);

}  // namespace corvan

#endif
