#include "gzip_text.h"

#include <zlib.h>

namespace corvan::testing {

std::string deflated(const std::string& piece, int level, int windowBits) {
    z_stream zip{};
    deflateInit2(&zip, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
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

}  // namespace corvan::testing
