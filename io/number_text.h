// Decimal text of numbers, written straight into an output buffer (the
// general-purpose conversions cost several times more, and printing is most
// of the work of a run that prints millions of lines), and grouped in
// thousands for messages.
#ifndef CORVAN_NUMBER_TEXT_H
#define CORVAN_NUMBER_TEXT_H

#include <cstring>
#include <string>

namespace corvan {

inline int digitCount(unsigned v) {
    int count = 1;
    for (unsigned limit = 10; v >= limit && count < 10; limit *= 10) ++count;
    return count;
}

// The two digits of each number below 100, for writing digits two at a
// time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value in decimal at p and returns the end; at most 11 bytes.
// Digits go two at a time from kDigitPairs.
inline char* formatInt(char* p, int value) {
    unsigned v = static_cast<unsigned>(value);
    if (value < 0) {
        *p++ = '-';
        v = 0u - v;
    }
    char* const end = p + digitCount(v);
    char* q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        std::memcpy(q - 2, kDigitPairs + 2 * v, 2);
    } else {
        q[-1] = static_cast<char>('0' + v);
    }
    return end;
}

// The digits of n in groups of three, for messages: 13681 is "13,681".
inline std::string groupedDigits(long long n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string text = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace corvan

#endif
