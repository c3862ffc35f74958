// The copying pass for baseline x86-64, and for processors of other kinds.
#include "run_copy_kernel.h"

namespace corvan {

int copyRunsBaseline(const RunCopy& pass) { return copyRuns(pass); }

}  // namespace corvan
