// The SIMD kernels of the programs' hot loops, and the table of them that
// this processor runs.
//
// Each kernel is built once for baseline x86-64 (with SSE2, or in plain C++
// on other processors) and, in builds with CORVAN_AVX2, once more with AVX2,
// each build in a file of its own compiled with its instruction set's flags
// (run_copy_baseline.cpp and run_copy_avx2.cpp, and so on). kernels() picks
// the table once, on the one feature check of cpu_features.h. Only plain
// pointers and ints cross between the builds, so that code built for one
// instruction set never passes a vector value to code built for another.
#ifndef CORVAN_KERNELS_H
#define CORVAN_KERNELS_H

#include <cstddef>

namespace corvan {

struct RunCopy;

struct Kernels {
    // The column update's copying pass of run_copy.h; returns the number of
    // runs at the next site.
    int (*copyRuns)(const RunCopy& pass);
    // packBitRow and spreadBitRow of range_codes.h.
    bool (*packBitRow)(const unsigned char* codes, int M, unsigned char* row);
    void (*spreadBitRow)(const unsigned char* row, int M, unsigned char* codes);
    // The allele codes of n diploid samples (n of 1 or more) written a|b
    // with single digits, each sample but the last followed by a tab: text
    // holds 4n - 1 bytes, codes gets 2n. Whether every sample is written so,
    // with digits below limit (1 to 10); when not, codes holds nothing of
    // use.
    bool (*decodePhasedDigits)(const unsigned char* text, std::size_t n, unsigned limit,
                               unsigned char* codes);
};

// The table for this processor.
const Kernels& kernels();
// The baseline table, which every processor runs: the one the others are
// held to.
const Kernels& baselineKernels();

}  // namespace corvan

#endif
