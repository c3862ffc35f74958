// The column update's copying pass, built once for baseline x86-64 and, where
// the compiler can, once more for AVX2; the engine picks one at start from
// the processor's features. Only plain pointers and ints cross between the
// builds, so code built for one instruction set never passes a vector value
// to code built for another.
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
// and their largest divergence values to runMax.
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

// Each returns the number of runs at the next site. M must be 1 or more.
int copyRunsBaseline(const RunCopy& pass);
#ifdef CORVAN_AVX2_PASS
int copyRunsAvx2(const RunCopy& pass);
#endif

using CopyRuns = int (*)(const RunCopy&);

// The build of the pass for this processor.
CopyRuns copyRunsForThisProcessor();

}  // namespace corvan

#endif
