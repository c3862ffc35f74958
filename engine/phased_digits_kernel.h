// The plain pass of the decoding of phased digits, included by each build of
// it (phased_digits_baseline.cpp, phased_digits_avx2.cpp) for the samples
// that the build's wide blocks leave. Internal linkage, so each build keeps
// its own copy, compiled for its own instruction set.
#ifndef CORVAN_PHASED_DIGITS_KERNEL_H
#define CORVAN_PHASED_DIGITS_KERNEL_H

#include <cstddef>

#include "kernel_builds.h"

namespace corvan {
namespace {

// decodePhasedDigits from sample s on, a sample at a time; whether those
// samples are sound.
inline bool decodeDigitsFrom(std::size_t s, const unsigned char* text, std::size_t n,
                             unsigned limit, unsigned char* codes) {
    unsigned bad = 0;
    for (; s < n; ++s) {
        const unsigned char* g = text + 4 * s;
        const unsigned a = g[0] - unsigned('0');
        const unsigned b = g[2] - unsigned('0');
        const unsigned tab = s + 1 < n ? g[3] : '\t';
        bad |= (a >= limit) | (b >= limit) | (g[1] != '|') | (tab != '\t');
        codes[2 * s] = static_cast<unsigned char>(a);
        codes[2 * s + 1] = static_cast<unsigned char>(b);
    }
    return bad == 0;
}

}  // namespace
}  // namespace corvan

#endif
