// The column update's copying pass, a kernel of kernels.h: its body is
// run_copy_kernel.h, compiled once per instruction set.
#ifndef CORVAN_RUN_COPY_H
#define CORVAN_RUN_COPY_H

namespace corvan {

// What the pass reads and writes. At the current site the sorted positions
// split into runs of equal codes: run r covers positions runStart[r] to
// runStart[r+1]-1. The pass copies the runs code by code (firstRun[c], then
// nextRunOfCode[r], -1 ending each code's list), each run's first
// divergence value replaced by firstDivergence[r], into toA and toD, and
// gathers the codes of the next site (nextCodes, by haplotype) in the new
// order into gathered, finding its runs: their starts go to nextRunStart
// and their largest divergence values to runMax. M must be 1 or more.
struct RunCopy {
    int M;
    int codes;
    const int* a;
    const int* d;
    const int* runStart;
    const int* firstDivergence;
    const int* firstRun;
    const int* nextRunOfCode;
    const unsigned char* nextCodes;
    int* toA;
    int* toD;
    unsigned char* gathered;
    int* nextRunStart;
    int* runMax;
};

}  // namespace corvan

#endif
