#include "range_codes.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace corvan {

namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// Bit 0 of each of eight bytes gathered into one byte, byte j's at bit j: the
// multiplier moves bit 8j to bit 56 + j, and no two of its terms meet there.
unsigned char gatherBits(std::uint64_t eight) {
    return static_cast<unsigned char>((eight * 0x0102040810204080ULL) >> 56);
}

#ifdef CORVAN_AVX2_PASS
// Whether the processor has AVX2, for the passes built for it.
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

bool packBitRow(const unsigned char* codes, int M, unsigned char* row) {
    int h = 0;
#ifdef CORVAN_AVX2_PASS
    if (hasAvx2()) {
        h = detail::packBitsAvx2(codes, M, row);
        if (h < 0) return false;
    }
#endif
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
    for (; h + 8 <= M; h += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, codes + h, 8);
        if (eight & ~kLowBits) return false;
        row[h / 8] = gatherBits(eight);
    }
    if (h < M) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, codes + h, static_cast<std::size_t>(M - h));
        if (eight & ~kLowBits) return false;
        row[h / 8] = gatherBits(eight);
    }
    return true;
}

void RangeCodes::reset(int M) {
    M_ = M;
    reserved_ = 0;
    bytes_.clear();
    rows_.clear();
}

void RangeCodes::reserve(int sites) {
    reserved_ = sites;
    bytes_.reserve(static_cast<std::size_t>(sites) * bitRowBytes(M_));
    rows_.reserve(static_cast<std::size_t>(sites));
}

void RangeCodes::map(std::size_t bytes) {
    bytes_.resize(bytes);
    bytes_.clear();
}

void RangeCodes::add(const unsigned char* codes) {
    const std::size_t offset = bytes_.size();
    const std::size_t bitBytes = bitRowBytes(M_);
    bytes_.resize(offset + bitBytes);
    if (packBitRow(codes, M_, bytes_.data() + offset)) {
        rows_.push_back({offset, true});
        return;
    }
    bytes_.resize(offset);
    const std::size_t need = offset + static_cast<std::size_t>(M_);
    if (bytes_.capacity() < need) bytes_.reserve(roomForBytes(need));
    bytes_.insert(bytes_.end(), codes, codes + M_);
    rows_.push_back({offset, false});
}

// Room for a row of bytes that needs need: the reserved sites still to come
// as bits, and as many more rows of bytes as there are already, so that
// the room for them doubles (a vector's own growth would double the bits'
// room too, though most panels have a record of more than two alleles in
// a range or none), but never more than all the reserved sites as bytes.
std::size_t RangeCodes::roomForBytes(std::size_t need) const {
    const std::size_t rowBytes = static_cast<std::size_t>(M_);
    const std::size_t later = static_cast<std::size_t>(std::max(reserved_ - sites() - 1, 0));
    const auto byteRows = static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return !row.bits; }));
    const std::size_t room = need + later * bitRowBytes(M_) + byteRows * rowBytes;
    const std::size_t most = static_cast<std::size_t>(reserved_) * rowBytes;
    return most >= need ? std::min(room, most) : room;
}

void RangeCodes::addBits(const unsigned char* row) {
    const std::size_t offset = bytes_.size();
    bytes_.insert(bytes_.end(), row, row + bitRowBytes(M_));
    rows_.push_back({offset, true});
}

const unsigned char* RangeCodes::bytesOf(int site, unsigned char* scratch) const {
    const unsigned char* r = row(site);
    if (!isBits(site)) return r;
    spreadBitRow(r, M_, scratch);
    return scratch;
}

void spreadBitRow(const unsigned char* row, int M, unsigned char* codes) {
    const int whole = M / 8;
    int i = 0;
#ifdef CORVAN_AVX2_PASS
    if (hasAvx2()) i = detail::spreadBitsAvx2(row, M, codes) / 8;
#endif
    for (; i < whole; ++i) {
        const std::uint64_t eight = spreadBits(row[i]);
        std::memcpy(codes + 8 * i, &eight, 8);
    }
    if (M % 8 != 0) {
        const std::uint64_t eight = spreadBits(row[whole]);
        std::memcpy(codes + 8 * whole, &eight, static_cast<std::size_t>(M % 8));
    }
}

}  // namespace corvan
