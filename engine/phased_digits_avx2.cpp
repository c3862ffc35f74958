// The decoding of phased digits sixteen samples at a time, compiled with
// -mavx2. Called only where the processor has AVX2.
#include <immintrin.h>

#include "phased_digits_kernel.h"

namespace corvan {

bool decodePhasedDigitsAvx2(const unsigned char* text, std::size_t n, unsigned limit,
                            unsigned char* codes) {
    // As in the baseline build, eight samples to a register, twice as wide.
    // The pack works within each half of the registers; the permute puts the
    // four quarters of codes back in the order of the samples.
    const __m256i pattern = _mm256_set1_epi32(0x09307c30);  // '0' '|' '0' '\t'
    const __m256i most = _mm256_set1_epi32(static_cast<int>((limit - 1) | (limit - 1) << 16));
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    __m256i soundBytes = _mm256_set1_epi8(-1);
    auto lanesOf = [&](const unsigned char* eight) {
        const __m256i t =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(eight)), pattern);
        soundBytes =
            _mm256_and_si256(soundBytes, _mm256_cmpeq_epi8(_mm256_max_epu8(t, most), most));
        return _mm256_and_si256(_mm256_or_si256(t, _mm256_srli_epi32(t, 8)), low16);
    };
    std::size_t s = 0;
    for (; s + 16 < n; s += 16) {
        const __m256i first = lanesOf(text + 4 * s);
        const __m256i second = lanesOf(text + 4 * s + 32);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + 2 * s), packed);
    }
    const bool sound = _mm256_movemask_epi8(soundBytes) == -1;
    return decodeDigitsFrom(s, text, n, limit, codes) && sound;
}

}  // namespace corvan
