// The decoding of phased digits for baseline x86-64, eight samples at a time
// with SSE2, and for processors of other kinds.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "phased_digits_kernel.h"

namespace corvan {

bool decodePhasedDigitsBaseline(const unsigned char* text, std::size_t n, unsigned limit,
                                unsigned char* codes) {
    std::size_t s = 0;
    bool sound = true;
#ifdef __SSE2__
    // Eight samples at a time for as long as eight more and the tab after
    // them are there, each sample a 32-bit lane. The text XOR "0|0\t" leaves
    // a digit's value in place of each digit and 0 in place of each sound
    // separator, so that one unsigned comparison per byte, with limit - 1
    // and 0, checks them all; the two codes of a lane are then its bytes 0
    // and 2.
    const __m128i pattern = _mm_set1_epi32(0x09307c30);  // '0' '|' '0' '\t'
    const __m128i most = _mm_set1_epi32(static_cast<int>((limit - 1) | (limit - 1) << 16));
    const __m128i low16 = _mm_set1_epi32(0xffff);
    __m128i soundBytes = _mm_set1_epi8(-1);
    auto lanesOf = [&](const unsigned char* four) {
        const __m128i t =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(four)), pattern);
        soundBytes = _mm_and_si128(soundBytes, _mm_cmpeq_epi8(_mm_max_epu8(t, most), most));
        return _mm_and_si128(_mm_or_si128(t, _mm_srli_epi32(t, 8)), low16);
    };
    for (; s + 8 < n; s += 8) {
        const __m128i first = lanesOf(text + 4 * s);
        const __m128i second = lanesOf(text + 4 * s + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + 2 * s), _mm_packs_epi32(first, second));
    }
    sound = _mm_movemask_epi8(soundBytes) == 0xffff;
#endif
    return decodeDigitsFrom(s, text, n, limit, codes) && sound;
}

}  // namespace corvan
