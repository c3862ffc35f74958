// The bits of the range codes packed 64 codes at a time and spread 32 at a
// time, compiled with -mavx2. Called only where the processor has AVX2.
#include <immintrin.h>

#include "range_codes_kernel.h"

namespace corvan {

bool packBitRowAvx2(const unsigned char* codes, int M, unsigned char* row) {
    // Each byte's bit 0 shifted to its top bit, which movemask gathers.
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0xFE));
    int h = 0;
    for (; h + 64 <= M; h += 64) {
        const __m256i low32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + h));
        const __m256i high32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + h + 32));
        const __m256i above = _mm256_and_si256(_mm256_or_si256(low32, high32), high);
        if (!_mm256_testz_si256(above, above)) return false;
        const auto lowBits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(low32, 7)));
        const auto highBits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(high32, 7)));
        const std::uint64_t bits = lowBits | static_cast<std::uint64_t>(highBits) << 32;
        std::memcpy(row + h / 8, &bits, 8);
    }
    return packBitsFrom(h, codes, M, row);
}

void spreadBitRowAvx2(const unsigned char* row, int M, unsigned char* codes) {
    // The four bytes of bits in both halves; byte i of a half goes to the
    // eight codes 8i..8i+7 of its half (the shuffle stays within halves),
    // each code keeping its own bit.
    const __m256i byteOfCode = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bitOfCode = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    const __m256i one = _mm256_set1_epi8(1);
    int h = 0;
    for (; h + 32 <= M; h += 32) {
        std::uint32_t four;
        std::memcpy(&four, row + h / 8, 4);
        const __m256i spread =
            _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), byteOfCode);
        const __m256i codes32 = _mm256_min_epu8(_mm256_and_si256(spread, bitOfCode), one);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + h), codes32);
    }
    spreadBitsFrom(h, row, M, codes);
}

}  // namespace corvan
