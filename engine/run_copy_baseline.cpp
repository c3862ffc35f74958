// The copying pass for the baseline instruction set, and the choice of the
// build for this processor.
#include "run_copy_kernel.h"

namespace corvan {

int copyRunsBaseline(const RunCopy& pass) { return copyRuns(pass); }

CopyRuns copyRunsForThisProcessor() {
#ifdef CORVAN_AVX2_PASS
    if (__builtin_cpu_supports("avx2")) return copyRunsAvx2;
#endif
    return copyRunsBaseline;
}

}  // namespace corvan
