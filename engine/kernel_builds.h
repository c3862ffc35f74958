// The builds of the kernels of kernels.h that kernels.cpp puts in its tables,
// named by their instruction set; each is defined in the file of its kernel
// and instruction set (copyRunsAvx2 in run_copy_avx2.cpp).
#ifndef CORVAN_KERNEL_BUILDS_H
#define CORVAN_KERNEL_BUILDS_H

#include <cstddef>

namespace corvan {

struct RunCopy;

int copyRunsBaseline(const RunCopy& pass);
bool packBitRowBaseline(const unsigned char* codes, int M, unsigned char* row);
void spreadBitRowBaseline(const unsigned char* row, int M, unsigned char* codes);
bool decodePhasedDigitsBaseline(const unsigned char* text, std::size_t n, unsigned limit,
                                unsigned char* codes);

#ifdef CORVAN_AVX2_PASS
int copyRunsAvx2(const RunCopy& pass);
bool packBitRowAvx2(const unsigned char* codes, int M, unsigned char* row);
void spreadBitRowAvx2(const unsigned char* row, int M, unsigned char* codes);
bool decodePhasedDigitsAvx2(const unsigned char* text, std::size_t n, unsigned limit,
                            unsigned char* codes);
#endif

}  // namespace corvan

#endif
