#include "deflate_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifdef CORVAN_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace corvan {

namespace {

// The most that one call hands a decoder: their counts are 32-bit.
constexpr std::size_t kDecoderSpan = std::size_t(1) << 30;

const char* const kShortData = "the bgzip block's data does not fill its size";

}  // namespace

std::size_t bgzipBlockSize(const unsigned char* extra, std::size_t length) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        const std::size_t fieldLength = littleEndian16(extra + at + 2);
        if (extra[at] == 'B' && extra[at + 1] == 'C' && fieldLength == 2 && at + 6 <= length) {
            return littleEndian16(extra + at + 4) + std::size_t(1);
        }
        at += 4 + fieldLength;
    }
    return 0;
}

#ifdef CORVAN_ISAL

// ISA-L checks the whole trailer itself. To check the CRC-32 alone, it is
// given the deflate data without the trailer, since it reads ahead of what
// it decodes.
class DeflateDecoder::State {
public:
    State() : state_(new inflate_state) { reset(true); }

    void reset(bool checkLength) {
        isal_inflate_init(state_.get());
        checkLength_ = checkLength;
        state_->crc_flag = checkLength ? ISAL_GZIP_NO_HDR_VER : ISAL_GZIP_NO_HDR;
    }

    bool readsTrailer() const { return checkLength_; }
    std::uint32_t crc() const { return state_->crc; }

    // Decodes from [in, inEnd) into [out, outEnd), advancing in and out.
    DeflateStep decode(const unsigned char*& in, const unsigned char* inEnd, unsigned char*& out,
                       unsigned char* outEnd) {
        state_->next_in = const_cast<unsigned char*>(in);
        state_->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(inEnd - in, kDecoderSpan));
        state_->next_out = out;
        state_->avail_out =
            static_cast<std::uint32_t>(std::min<std::size_t>(outEnd - out, kDecoderSpan));
        const int status = isal_inflate(state_.get());
        in = state_->next_in;
        out = state_->next_out;
        DeflateStep step;
        step.ended = state_->block_state == ISAL_BLOCK_FINISH;
        step.damage = damage(status);
        return step;
    }

private:
    static const char* damage(int status) {
        switch (status) {
        case ISAL_DECOMP_OK: return nullptr;
        case ISAL_INVALID_BLOCK: return "invalid block type";
        case ISAL_INVALID_SYMBOL: return "invalid code";
        case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
        case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
        default: return "unreadable data";
        }
    }

    std::unique_ptr<inflate_state> state_;
    bool checkLength_ = true;
};

#else

// The trailer after a member's deflate data, which may come in pieces.
class Trailer {
public:
    void reset() { have_ = 0; }

    // Takes what is still missing of the trailer from in; once it is whole,
    // checks it against the data's CRC-32 and, when asked, its length.
    DeflateStep take(const unsigned char*& in, const unsigned char* inEnd, std::uint32_t crc,
                     std::uint32_t length, bool checkLength) {
        DeflateStep step;
        const std::size_t count = std::min<std::size_t>(kTrailer - have_, inEnd - in);
        std::memcpy(bytes_ + have_, in, count);
        in += count;
        have_ += count;
        if (have_ < kTrailer) return step;
        step.ended = true;
        if (littleEndian32(bytes_) != crc) {
            step.damage = "incorrect data check";
        } else if (checkLength && littleEndian32(bytes_ + 4) != length) {
            step.damage = "incorrect length check";
        }
        return step;
    }

private:
    unsigned char bytes_[kTrailer];
    std::size_t have_ = 0;
};

// zlib inflates the data raw; the trailer is checked against the CRC-32 and
// length of what it wrote.
class DeflateDecoder::State {
public:
    State() {
        if (inflateInit2(&zip_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~State() { inflateEnd(&zip_); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void reset(bool checkLength) {
        inflateReset(&zip_);
        crc_ = crc32(0, nullptr, 0);
        inflated_ = false;
        checkLength_ = checkLength;
        trailer_.reset();
    }

    bool readsTrailer() const { return true; }
    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

    // Decodes from [in, inEnd) into [out, outEnd), advancing in and out.
    DeflateStep decode(const unsigned char*& in, const unsigned char* inEnd, unsigned char*& out,
                       unsigned char* outEnd) {
        DeflateStep step;
        if (!inflated_) {
            step.damage = inflateData(in, inEnd, out, outEnd);
            if (step.damage || !inflated_) return step;
        }
        return trailer_.take(in, inEnd, static_cast<std::uint32_t>(crc_),
                             static_cast<std::uint32_t>(zip_.total_out), checkLength_);
    }

private:
    // Inflates the deflate data; the damage found, or null.
    const char* inflateData(const unsigned char*& in, const unsigned char* inEnd,
                            unsigned char*& out, unsigned char* outEnd) {
        zip_.next_in = const_cast<Bytef*>(in);
        zip_.avail_in = static_cast<uInt>(std::min<std::size_t>(inEnd - in, kDecoderSpan));
        zip_.next_out = out;
        zip_.avail_out = static_cast<uInt>(std::min<std::size_t>(outEnd - out, kDecoderSpan));
        const int status = ::inflate(&zip_, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        crc_ = crc32(crc_, out, static_cast<uInt>(zip_.next_out - out));
        in = zip_.next_in;
        out = zip_.next_out;
        inflated_ = status == Z_STREAM_END;
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return zip_.msg ? zip_.msg : "unreadable data";
        }
        return nullptr;
    }

    z_stream zip_{};
    uLong crc_ = 0;
    bool inflated_ = false;  // the deflate data has ended; the trailer follows
    bool checkLength_ = true;
    Trailer trailer_;
};

#endif

DeflateDecoder::DeflateDecoder() : state_(new State) {}

DeflateDecoder::~DeflateDecoder() = default;

void DeflateDecoder::reset() { state_->reset(true); }

DeflateStep DeflateDecoder::decode(const unsigned char*& in, const unsigned char* inEnd,
                                   unsigned char*& out, unsigned char* outEnd) {
    return state_->decode(in, inEnd, out, outEnd);
}

const char* DeflateDecoder::decodeWhole(const unsigned char* in, const unsigned char* inEnd,
                                        unsigned char* out, std::size_t room, std::size_t& length,
                                        bool checkLength) {
    state_->reset(checkLength);
    if (static_cast<std::size_t>(inEnd - in) < kTrailer) return kShortData;
    const unsigned char* const dataEnd = state_->readsTrailer() ? inEnd : inEnd - kTrailer;
    unsigned char* next = out;
    DeflateStep step;
    const unsigned char* inBefore;
    unsigned char* outBefore;
    do {
        inBefore = in;
        outBefore = next;
        step = decode(in, dataEnd, next, out + room);
        if (step.damage) return step.damage;
    } while (!step.ended && (in != inBefore || next != outBefore));
    if (!step.ended || in != dataEnd) return kShortData;
    if (dataEnd != inEnd && littleEndian32(dataEnd) != state_->crc()) return "incorrect data check";
    length = static_cast<std::size_t>(next - out);
    return nullptr;
}

}  // namespace corvan
