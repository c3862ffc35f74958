// Fixed-point decimal text of non-negative numbers, written straight into an
// output buffer, the same text that printf's "%.*f" writes. Segment lengths
// in centimorgans are printed on every line of a run that may print
// millions.
#ifndef CORVAN_FIXED_TEXT_H
#define CORVAN_FIXED_TEXT_H

#include <cmath>
#include <cstdio>
#include <cstring>

#include "number_text.h"

namespace corvan {

constexpr int kMaxFixedDecimals = 6;
constexpr int kMaxFixedBytes = 48;

// Writes value with the given number of decimals (0 to kMaxFixedDecimals) at
// p and returns the end; at most kMaxFixedBytes bytes. A value of 10^30 or
// more in magnitude, which no map gives, is written in exponent form.
//
// printf rounds the exact binary value to the nearest unit of the last
// decimal, a tie to the even one. Below 2^30 units the scaled product's own
// rounding error is far below a millionth of a unit, so its nearest unit is
// that one but next to a half-way point; there the exact difference from
// the half-way point (one fused multiply-add) decides. Such points are
// common: positions 500 bp apart at 1 cM per Mb. Negative, huge and
// non-finite values go to printf.
inline char* formatFixed(char* p, double value, int decimals) {
    static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    static constexpr unsigned kUnit[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const double scaled = value * kScale[decimals];
    if (!(scaled >= 0 && scaled < 1073741824.0)) {
        const bool huge = !(std::fabs(value) < 1e30);
        return p + std::snprintf(p, kMaxFixedBytes, huge ? "%.*e" : "%.*f", decimals, value);
    }
    // The conversion truncates, which is the floor here, and costs less
    // than std::floor without SSE4.1's rounding.
    unsigned units = static_cast<unsigned>(scaled);
    const double whole = units;
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-6) {
        const double beyond = std::fma(value, kScale[decimals], -(whole + 0.5));
        if (beyond > 0 || (beyond == 0 && units % 2 == 1)) ++units;
    } else if (fraction > 0.5) {
        ++units;
    }
    p = formatInt(p, static_cast<int>(units / kUnit[decimals]));
    if (decimals == 0) return p;
    *p++ = '.';
    // The decimals from the last, two at a time.
    unsigned rest = units % kUnit[decimals];
    char* q = p + decimals;
    int left = decimals;
    for (; left >= 2; left -= 2) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (left == 1) q[-1] = static_cast<char>('0' + rest);
    return p + decimals;
}

}  // namespace corvan

#endif
