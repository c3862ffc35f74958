/*
 * Ties each build's functions into constant tables and settles, on first use, which table callers
 * get.
 */
#include "kernels.h"

#include "cpu_features.h"
#include "kernel_builds.h"

namespace corvan {

namespace {

// Filled by position in Kernels' member order; the four signatures differ, so swapped entries fail
// to compile.
constexpr Kernels kBaseline = {copyRunsBaseline, packBitRowBaseline, spreadBitRowBaseline,
                               decodePhasedDigitsBaseline};

#ifdef CORVAN_AVX2_PASS
constexpr Kernels kAvx2 = {copyRunsAvx2, packBitRowAvx2, spreadBitRowAvx2, decodePhasedDigitsAvx2};
#endif

const Kernels& forThisProcessor() {
#ifdef CORVAN_AVX2_PASS
    if (cpuHasAvx2()) return kAvx2;
#endif
    return kBaseline;
}

}  // namespace

const Kernels& kernels() {
    // Initialised once, even when threads race; later calls skip the processor check.
    static const Kernels& picked = forThisProcessor();
    return picked;
}

const Kernels& baselineKernels() { return kBaseline; }

}  // namespace corvan
