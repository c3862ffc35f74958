/*
 * Builds gzip data in memory and reads it back: bgzfBlock puts its own header and trailer around
 * deflated's raw output, and gunzipped inflates such members in turn.
 */
#include "gzip_text.h"

#include <zlib.h>

namespace corvan::testing {

std::string deflated(const std::string& piece, int level, int windowBits) {
    z_stream zip{};
    deflateInit2(&zip, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole result, so one Z_FINISH call completes the stream;
    // the string is then cut to total_out.
    std::string out(deflateBound(&zip, piece.size()), '\0');
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zip.avail_in = static_cast<uInt>(piece.size());
    zip.next_out = reinterpret_cast<Bytef*>(out.data());
    zip.avail_out = static_cast<uInt>(out.size());
    deflate(&zip, Z_FINISH);
    out.resize(zip.total_out);
    deflateEnd(&zip);
    return out;
}

std::string bgzfBlock(const std::string& piece) {
    const std::string data = deflated(piece, 6, -15);
    // 16 header bytes and 2 for the size, then 4 each for CRC and length: 100 data bytes make 126,
    // stored less one as 125.
    const std::size_t size = 18 + data.size() + 8;
    auto littleEndian = [](unsigned long value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
        return text;
    };
    const unsigned long crc =
        crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    // The length is given because the literal holds zero bytes and would otherwise end after four.
    const std::string header("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    return header + littleEndian(size - 1, 2) + data + littleEndian(crc, 4) +
           littleEndian(piece.size(), 4);
}

std::string bgzfEnd() { return bgzfBlock(""); }

std::string gunzipped(const std::string& members) {
    std::string text;
    z_stream zip{};
    inflateInit2(&zip, 16 + 15);
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(members.data()));
    zip.avail_in = static_cast<uInt>(members.size());
    char out[65536];
    while (zip.avail_in > 0) {
        zip.next_out = reinterpret_cast<Bytef*>(out);
        zip.avail_out = sizeof out;
        const int status = inflate(&zip, Z_NO_FLUSH);
        text.append(out, sizeof out - zip.avail_out);
        if (status == Z_STREAM_END) {
            // Leaves next_in and avail_in alone, so the next member starts right after this one.
            inflateReset(&zip);
        } else if (status != Z_OK) {
            break;
        }
    }
    inflateEnd(&zip);
    return text;
}

}  // namespace corvan::testing
