// The copying pass compiled with -mavx2: 32-byte moves and a 32-bit vector
// maximum, which baseline x86-64 lacks. Called only where the processor has
// AVX2.
#include "run_copy_kernel.h"

namespace corvan {

int copyRunsAvx2(const RunCopy& pass) { return copyRuns(pass); }

}  // namespace corvan
