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

std::size_t isalLevelBytes(int isal) {
    switch (isal) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        default: return ISAL_DEF_LVL3_DEFAULT;
    }
}

// The deflate stream of the text at out, in at most kDeflateRoom bytes; 0 if
// it does not fit.
std::size_t deflateText(int level, const char* text, std::size_t n, char* out) {
    // Each thread keeps its level buffer for the blocks it compresses.
    thread_local std::vector<std::uint8_t> levelBuffer;
    const int isal = isalLevel(level);
    if (levelBuffer.size() < isalLevelBytes(isal)) levelBuffer.resize(isalLevelBytes(isal));
    isal_zstream stream{};
    isal_deflate_stateless_init(&stream);
    stream.level = static_cast<std::uint32_t>(isal);
    stream.level_buf = levelBuffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    stream.end_of_stream = 1;
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text));
    stream.avail_in = static_cast<std::uint32_t>(n);
    stream.next_out = reinterpret_cast<std::uint8_t*>(out);
    stream.avail_out = static_cast<std::uint32_t>(kDeflateRoom);
    if (isal_deflate_stateless(&stream) != COMP_OK) return 0;
    return kDeflateRoom - stream.avail_out;
}

std::uint32_t crcOf(const char* text, std::size_t n) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text), n);
}

#else

// One raw deflate stream per thread, kept at the level last asked for.
class ThreadDeflater {
public:
    ~ThreadDeflater() {
        if (level_ >= 0) deflateEnd(&stream_);
    }

    z_stream& at(int level) {
        if (level_ == level) {
            deflateReset(&stream_);
            return stream_;
        }
        if (level_ >= 0) deflateEnd(&stream_);
        level_ = -1;
        stream_ = z_stream{};
        if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
        level_ = level;
        return stream_;
    }

private:
    z_stream stream_{};
    int level_ = -1;
};

std::size_t deflateText(int level, const char* text, std::size_t n, char* out) {
    thread_local ThreadDeflater deflater;
    z_stream& stream = deflater.at(level);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    stream.avail_in = static_cast<uInt>(n);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(kDeflateRoom);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return 0;
    return kDeflateRoom - stream.avail_out;
}

std::uint32_t crcOf(const char* text, std::size_t n) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text), static_cast<uInt>(n)));
}

#endif

}  // namespace

std::size_t compressBgzfBlock(int level, const char* text, std::size_t n, char* out) {
    char* deflated = out + kHeaderBytes;
    std::size_t size = level > 0 ? deflateText(level, text, n, deflated) : 0;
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
