// The deflate data and trailer of a gzip member, decoded with ISA-L or, in
// builds without it, zlib; and the framing of bgzip's blocks.
#ifndef CORVAN_DEFLATE_DECODER_H
#define CORVAN_DEFLATE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvan {

// What one call of a member decoder found.
struct DeflateStep {
    bool ended = false;             // the member's data and trailer are complete
    const char* damage = nullptr;   // why it cannot be decoded, when it cannot
};

// The CRC-32 and length (modulo 2^32) of a member's data that follow it.
constexpr std::size_t kTrailer = 8;
// bgzip's blocks hold at most this much data each.
constexpr std::size_t kBgzipBlockData = std::size_t(1) << 16;

inline std::uint32_t littleEndian16(const unsigned char* p) { return p[0] | (p[1] << 8); }

inline std::uint32_t littleEndian32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The total size of a bgzip block, from the BC subfield (its size less one)
// of the header's extra field; 0 when the field has none.
std::size_t bgzipBlockSize(const unsigned char* extra, std::size_t length);

// A gzip member after its header: the deflate data, then the trailer, which
// is checked.
class DeflateDecoder {
public:
    DeflateDecoder();
    ~DeflateDecoder();
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    // Starts a new member.
    void reset();
    // Decodes from [in, inEnd) into [out, outEnd), advancing in and out.
    DeflateStep decode(const unsigned char*& in, const unsigned char* inEnd, unsigned char*& out,
                       unsigned char* outEnd);
    // Decodes a whole member whose data and trailer are [in, inEnd) into out,
    // which has room for its data: null, with length set, or why it cannot.
    // Without checkLength only the CRC-32 of the trailer is checked, as
    // htslib's reader of bgzip blocks does.
    const char* decodeWhole(const unsigned char* in, const unsigned char* inEnd, unsigned char* out,
                            std::size_t room, std::size_t& length, bool checkLength = true);

private:
    class State;
    std::unique_ptr<State> state_;
};

}  // namespace corvan

#endif
