#include "bgzf_block.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#ifdef CORVAN_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace corvan {

const char kBgzfEnd[kBgzfEndBytes] = {'\x1f', '\x8b', '\x08', '\x04', 0, 0, 0, 0, 0, '\xff', 6, 0, 'B', 'C',
                                      2, 0, 0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr std::size_t kHeaderBytes = 18;
constexpr std::size_t kFooterBytes = 8;
constexpr std::size_t kDeflateRoom = kBgzfMaxBlock - kHeaderBytes - kFooterBytes;

void putLittle16(char* at, std::uint32_t value) {
    at[0] = static_cast<char>(value & 0xff);
    at[1] = static_cast<char>((value >> 8) & 0xff);
}

void putLittle32(char* at, std::uint32_t value) {
    putLittle16(at, value & 0xffff);
    putLittle16(at + 2, value >> 16);
}

// A final stored deflate block: a block's text always fits in one.
std::size_t storeDeflate(const char* text, std::size_t n, char* out) {
    out[0] = 1;
    putLittle16(out + 1, static_cast<std::uint32_t>(n));
    putLittle16(out + 3, static_cast<std::uint32_t>(~n & 0xffff));
    std::memcpy(out + 5, text, n);
    return n + 5;
}

#ifdef CORVAN_ISAL

// ISA-L has levels 1 to 3 past storing: 1-3 go to 1, 4-6 to 2, 7-9 to 3.
int isalLevel(int level) { return (level + 2) / 3; }

std::uint32_t isalLevelBytes(int isal) {
    switch (isal) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        default: return ISAL_DEF_LVL3_DEFAULT;
    }
}

// A byte value that the text does not hold (0, which text never holds), or
// -1 when it holds all 256.
int absentByte(const char* text, std::size_t n) {
    if (!std::memchr(text, 0, n)) return 0;
    bool seen[256] = {};
    for (std::size_t i = 0; i < n; ++i) seen[static_cast<unsigned char>(text[i])] = true;
    for (int byte = 1; byte < 256; ++byte) {
        if (!seen[byte]) return byte;
    }
    return -1;
}

std::uint32_t crcOf(const char* text, std::size_t n) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text), n);
}

}  // namespace

// ISA-L's level 1 and 2 matchers (2.30), on a stream that starts without
// history, hash its third byte from the address of the stream instead of the
// text, so that where the stream lies in memory decides a match now and then.
// A one-byte dictionary gives every stream a history; a byte that the text
// does not hold, so that no match reaches it and the block still stands
// alone. The bytes then follow from the text and the level. The stream and
// level buffer are set afresh for each block by isal_deflate_init and the
// dictionary.
struct BgzfCompressor::Deflater {
    explicit Deflater(int level) : isal(isalLevel(level)), levelBuffer(isalLevelBytes(isal)) {}

    // The deflate stream of the text at out, in at most kDeflateRoom bytes;
    // 0 if it does not fit, or the text holds every byte value.
    std::size_t deflate(const char* text, std::size_t n, char* out) {
        const int absent = absentByte(text, n);
        if (absent < 0) return 0;
        std::uint8_t history = static_cast<std::uint8_t>(absent);
        isal_deflate_init(&stream);
        stream.level = static_cast<std::uint32_t>(isal);
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
        if (isal_deflate_set_dict(&stream, &history, 1) != COMP_OK) return 0;
        stream.end_of_stream = 1;
        stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text));
        stream.avail_in = static_cast<std::uint32_t>(n);
        stream.next_out = reinterpret_cast<std::uint8_t*>(out);
        stream.avail_out = static_cast<std::uint32_t>(kDeflateRoom);
        if (isal_deflate(&stream) != COMP_OK || stream.internal_state.state != ZSTATE_END) return 0;
        return kDeflateRoom - stream.avail_out;
    }

    const int isal;
    std::vector<std::uint8_t> levelBuffer;
    isal_zstream stream{};
};

#else

std::uint32_t crcOf(const char* text, std::size_t n) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text), static_cast<uInt>(n)));
}

}  // namespace

// A raw deflate stream, reset for each block.
struct BgzfCompressor::Deflater {
    explicit Deflater(int level) {
        if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The deflate stream of the text at out, in at most kDeflateRoom bytes;
    // 0 if it does not fit.
    std::size_t deflate(const char* text, std::size_t n, char* out) {
        deflateReset(&stream);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
        stream.avail_in = static_cast<uInt>(n);
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = static_cast<uInt>(kDeflateRoom);
        if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) return 0;
        return kDeflateRoom - stream.avail_out;
    }

    z_stream stream{};
};

#endif

BgzfCompressor::BgzfCompressor(int level) : level_(level) {}
BgzfCompressor::~BgzfCompressor() = default;
BgzfCompressor::BgzfCompressor(BgzfCompressor&&) noexcept = default;
BgzfCompressor& BgzfCompressor::operator=(BgzfCompressor&&) noexcept = default;

std::size_t BgzfCompressor::compress(const char* text, std::size_t n, char* out) {
    char* deflated = out + kHeaderBytes;
    std::size_t size = 0;
    if (level_ > 0) {
        if (!deflater_) deflater_.reset(new Deflater(level_));
        size = deflater_->deflate(text, n, deflated);
    }
    if (size == 0) size = storeDeflate(text, n, deflated);
    const std::size_t total = kHeaderBytes + size + kFooterBytes;
    // The header of kBgzfEnd, with this block's size.
    std::memcpy(out, kBgzfEnd, kHeaderBytes - 2);
    putLittle16(out + kHeaderBytes - 2, static_cast<std::uint32_t>(total - 1));
    putLittle32(deflated + size, crcOf(text, n));
    putLittle32(deflated + size + 4, static_cast<std::uint32_t>(n));
    return total;
}

}  // namespace corvan
