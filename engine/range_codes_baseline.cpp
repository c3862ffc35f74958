// The bits of the range codes packed and spread for baseline x86-64, and for
// processors of other kinds.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "range_codes_kernel.h"

namespace corvan {

bool packBitRowBaseline(const unsigned char* codes, int M, unsigned char* row) {
    int h = 0;
#ifdef __SSE2__
    // Sixteen codes at a time: each byte's bit 0 shifted to its top bit,
    // which movemask gathers.
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xFE));
    for (; h + 64 <= M; h += 64) {
        __m128i above = _mm_setzero_si128();
        for (int j = 0; j < 4; ++j) {
            const __m128i sixteen =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + h + 16 * j));
            above = _mm_or_si128(above, _mm_and_si128(sixteen, high));
            const auto bits =
                static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(sixteen, 7)));
            row[h / 8 + 2 * j] = static_cast<unsigned char>(bits);
            row[h / 8 + 2 * j + 1] = static_cast<unsigned char>(bits >> 8);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) != 0xFFFF) return false;
    }
#endif
    return packBitsFrom(h, codes, M, row);
}

void spreadBitRowBaseline(const unsigned char* row, int M, unsigned char* codes) {
    spreadBitsFrom(0, row, M, codes);
}

}  // namespace corvan
