#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <ios>
#include <new>
#include <utility>
#include <vector>

#ifdef CORVAN_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include "errors.h"

namespace corvan {
namespace {

// What one call of a member decoder found.
struct DeflateStep {
    bool ended = false;             // the member's data and trailer are complete
    const char* damage = nullptr;   // why it cannot be decoded, when it cannot
};

// The CRC-32 and length (modulo 2^32) of a member's data that follow it.
constexpr std::size_t kTrailer = 8;

std::uint32_t littleEndian16(const unsigned char* p) { return p[0] | (p[1] << 8); }

std::uint32_t littleEndian32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The most that one call hands a decoder: their counts are 32-bit.
constexpr std::size_t kDecoderSpan = std::size_t(1) << 30;

#ifdef CORVAN_ISAL

// A gzip member after its header, the deflate data and the trailer, decoded
// with ISA-L, which checks the trailer.
class DeflateDecoder {
public:
    DeflateDecoder() : state_(new inflate_state) { reset(); }

    void reset() {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    }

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
};

#else

// A gzip member after its header, the deflate data and the trailer: the data
// inflated raw with zlib, the trailer checked against the CRC-32 and length
// of what it wrote.
class DeflateDecoder {
public:
    DeflateDecoder() {
        if (inflateInit2(&zip_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~DeflateDecoder() { inflateEnd(&zip_); }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    void reset() {
        inflateReset(&zip_);
        crc_ = crc32(0, nullptr, 0);
        inflated_ = false;
        trailerHave_ = 0;
    }

    // Decodes from [in, inEnd) into [out, outEnd), advancing in and out.
    DeflateStep decode(const unsigned char*& in, const unsigned char* inEnd, unsigned char*& out,
                       unsigned char* outEnd) {
        DeflateStep step;
        if (!inflated_) {
            step.damage = inflateData(in, inEnd, out, outEnd);
            if (step.damage || !inflated_) return step;
        }
        const std::size_t take = std::min<std::size_t>(kTrailer - trailerHave_, inEnd - in);
        std::memcpy(trailer_ + trailerHave_, in, take);
        in += take;
        trailerHave_ += take;
        if (trailerHave_ < kTrailer) return step;
        step.ended = true;
        if (littleEndian32(trailer_) != crc_) {
            step.damage = "incorrect data check";
        } else if (littleEndian32(trailer_ + 4) != static_cast<std::uint32_t>(zip_.total_out)) {
            step.damage = "incorrect length check";
        }
        return step;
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
    unsigned char trailer_[kTrailer];
    std::size_t trailerHave_ = 0;
};

#endif

// The header flags of a gzip member (RFC 1952).
constexpr unsigned kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16, kReservedFlags = 0xe0;
constexpr std::size_t kFixedHeader = 10;
// bgzip's blocks hold at most this much data each.
constexpr std::size_t kBlockData = std::size_t(1) << 16;

// The total size of a bgzip block, from the BC subfield (its size less one)
// of the header's extra field; 0 when the field has none.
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

}  // namespace

// A gzip stream of one or more members, inflated from compressed bytes that
// the source reads ahead. A bgzip block is inflated whole and its CRC-32 and
// length are checked before any of its bytes are handed on; any other member
// streams, so its bytes may be handed on before its check at its end.
class ByteSource::Inflater {
public:
    Inflater(ByteSource& source, const char* first, std::size_t n)
        : source_(source), compressed_(std::max(kReadChunk, n)), staged_(kBlockData) {
        std::memcpy(compressed_.data(), first, n);
        end_ = n;
    }

    std::size_t inflate(char* dst, std::size_t n);

private:
    enum class Member { none, streamed, block };

    bool startMember();
    void skipHeaderRest(unsigned flags);
    std::size_t streamMember(unsigned char* out, std::size_t room);
    std::size_t inflateBlock(unsigned char* out, std::size_t room);
    std::size_t takeStaged(unsigned char* out, std::size_t n);
    bool ensure(std::size_t count);
    [[noreturn]] void truncated() const;
    [[noreturn]] void damaged(const char* what) const;

    ByteSource& source_;
    std::vector<unsigned char> compressed_;
    std::size_t pos_ = 0;  // the first unread compressed byte
    std::size_t end_ = 0;  // the end of the compressed bytes read
    DeflateDecoder decoder_;
    Member member_ = Member::none;
    std::size_t blockEnd_ = 0;    // where the current bgzip block ends in compressed_
    std::size_t blockData_ = 0;   // its size inflated, as its trailer gives it
    bool handedOnUnchecked_ = false;  // some of the member's bytes left before its check
    std::vector<unsigned char> staged_;  // a checked block that did not fit the reader's room
    std::size_t stagedPos_ = 0;
    std::size_t stagedEnd_ = 0;
    std::exception_ptr pendingError_;  // found after the bytes last returned
};

// The bytes of the members that ended intact before an error are returned
// first, and the error is raised at the next call, so that the lines they
// hold are printed.
std::size_t ByteSource::Inflater::inflate(char* dst, std::size_t n) {
    if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
    unsigned char* out = reinterpret_cast<unsigned char*>(dst);
    std::size_t filled = takeStaged(out, n);
    std::size_t intact = filled;  // the bytes of members that ended intact
    try {
        while (filled < n) {
            if (member_ == Member::none) {
                intact = filled;
                if (!startMember()) break;
            }
            if (member_ == Member::streamed) {
                filled += streamMember(out + filled, n - filled);
            } else if (blockData_ <= n - filled) {
                filled += inflateBlock(out + filled, n - filled);
            } else if (filled > 0) {
                break;
            } else {
                stagedEnd_ = inflateBlock(staged_.data(), staged_.size());
                stagedPos_ = 0;
                filled = takeStaged(out, n);
            }
        }
    } catch (const InputError&) {
        if (intact == 0) throw;
        pendingError_ = std::current_exception();
        return intact;
    }
    return filled;
}

// Reads the header of the next member; false when the input ends before one.
// A member whose header gives its size as bgzip does, whose data fits a
// block, and that is all in the compressed buffer, is inflated as a block.
bool ByteSource::Inflater::startMember() {
    if (!ensure(1)) return false;
    if (!ensure(kFixedHeader)) truncated();
    const unsigned char* header = &compressed_[pos_];
    if (header[0] != 0x1f || header[1] != 0x8b) damaged("incorrect header check");
    if (header[2] != 8) damaged("unknown compression method");
    const unsigned flags = header[3];
    if (flags & kReservedFlags) damaged("unknown header flags set");
    member_ = Member::streamed;
    handedOnUnchecked_ = false;
    decoder_.reset();
    if (flags != kExtra) {
        pos_ += kFixedHeader;
        skipHeaderRest(flags);
        return true;
    }
    if (!ensure(kFixedHeader + 2)) truncated();
    const std::size_t headerSize = kFixedHeader + 2 + littleEndian16(&compressed_[pos_ + kFixedHeader]);
    if (!ensure(headerSize)) truncated();
    const std::size_t blockSize =
        bgzipBlockSize(&compressed_[pos_ + kFixedHeader + 2], headerSize - kFixedHeader - 2);
    if (blockSize >= headerSize + kTrailer) {
        if (!ensure(blockSize)) truncated();
        blockData_ = littleEndian32(&compressed_[pos_ + blockSize - 4]);
        if (blockData_ <= kBlockData) {
            member_ = Member::block;
            blockEnd_ = pos_ + blockSize;
        }
    }
    pos_ += headerSize;
    return true;
}

// Skips the optional header fields after the fixed ten bytes.
void ByteSource::Inflater::skipHeaderRest(unsigned flags) {
    if (flags & kExtra) {
        if (!ensure(2)) truncated();
        const std::size_t length = littleEndian16(&compressed_[pos_]);
        if (!ensure(2 + length)) truncated();
        pos_ += 2 + length;
    }
    for (const unsigned text : {kName, kComment}) {
        if (!(flags & text)) continue;
        for (;;) {
            if (!ensure(1)) truncated();
            const void* nul = std::memchr(&compressed_[pos_], 0, end_ - pos_);
            if (nul) {
                pos_ = static_cast<const unsigned char*>(nul) - compressed_.data() + 1;
                break;
            }
            pos_ = end_;
        }
    }
    if (flags & kHeaderCrc) {
        if (!ensure(2)) truncated();
        pos_ += 2;
    }
}

// Inflates the streamed member into out until out is full or the member
// ends (its trailer checked).
std::size_t ByteSource::Inflater::streamMember(unsigned char* out, std::size_t room) {
    unsigned char* next = out;
    unsigned char* const outEnd = out + room;
    while (next < outEnd) {
        // More input when all is used, or when the decoder could not go on
        // with what is left (the end of a symbol is still to come).
        if (!ensure(1)) truncated();
        const unsigned char* in = &compressed_[pos_];
        unsigned char* const before = next;
        const DeflateStep step = decoder_.decode(in, compressed_.data() + end_, next, outEnd);
        const std::size_t used = in - &compressed_[pos_];
        pos_ += used;
        if (step.damage) damaged(step.damage);
        if (step.ended) {
            member_ = Member::none;
            return next - out;
        }
        if (used == 0 && next == before && !ensure(end_ - pos_ + 1)) truncated();
    }
    handedOnUnchecked_ = true;
    return room;
}

// Inflates the whole current bgzip block into out and checks it; returns
// its size.
std::size_t ByteSource::Inflater::inflateBlock(unsigned char* out, std::size_t room) {
    const unsigned char* in = &compressed_[pos_];
    const unsigned char* const blockEnd = &compressed_[blockEnd_];
    unsigned char* next = out;
    DeflateStep step;
    const unsigned char* inBefore;
    unsigned char* outBefore;
    do {
        inBefore = in;
        outBefore = next;
        step = decoder_.decode(in, blockEnd, next, out + room);
        if (step.damage) damaged(step.damage);
    } while (!step.ended && (in != inBefore || next != outBefore));
    if (!step.ended || in != blockEnd) damaged("the bgzip block's data does not fill its size");
    pos_ = blockEnd_;
    member_ = Member::none;
    return next - out;
}

std::size_t ByteSource::Inflater::takeStaged(unsigned char* out, std::size_t n) {
    const std::size_t count = std::min(n, stagedEnd_ - stagedPos_);
    std::memcpy(out, staged_.data() + stagedPos_, count);
    stagedPos_ += count;
    return count;
}

// Makes at least count unread compressed bytes available from pos_ (count
// no larger than the buffer), moving the unread ones to the front first
// when the buffer has no room behind them; false when the input ends first.
bool ByteSource::Inflater::ensure(std::size_t count) {
    if (end_ - pos_ >= count) return true;
    if (pos_ + count > compressed_.size()) {
        std::memmove(compressed_.data(), compressed_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ - pos_ < count) {
        const std::size_t got =
            source_.readRaw(reinterpret_cast<char*>(compressed_.data()) + end_, compressed_.size() - end_);
        if (got == 0) return false;
        end_ += got;
    }
    return true;
}

void ByteSource::Inflater::truncated() const {
    throw InputError(source_.name() + ": the compressed data ends early: the file is truncated");
}

void ByteSource::Inflater::damaged(const char* what) const {
    std::string message = source_.name() + ": corrupt compressed data (" + what + ")";
    if (handedOnUnchecked_) message += ": lines printed before may come from the damaged data";
    throw InputError(message);
}

ByteSource::ByteSource(std::streambuf& raw, std::string name, std::FILE* stdio)
    : raw_(raw), name_(std::move(name)), stdio_(stdio) {
    if (stdio_) askForLargePipe(fileno(stdio_));
}

ByteSource::~ByteSource() = default;

// A pipe of the default 64 KiB wakes the reader for every 64 KiB; one that
// holds a whole read chunk lets the writer run ahead. A refusal (a pipe limit
// lower than that) changes nothing but the speed.
void ByteSource::askForLargePipe(int fd) {
#ifdef F_SETPIPE_SZ
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
        fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kReadChunk));
    }
#else
    (void)fd;
#endif
}

std::size_t ByteSource::read(char* dst, std::size_t n) {
    if (!started_) return start(dst, n);
    return inflater_ ? inflater_->inflate(dst, n) : readRaw(dst, n);
}

// The first read goes straight to dst, as every read of plain text does (a
// separate peek at the first bytes would leave the later large reads off
// the alignment of the file's pages, which makes the system's copy slower).
// If the bytes start a gzip stream, they become compressed input instead.
std::size_t ByteSource::start(char* dst, std::size_t n) {
    started_ = true;
    const std::size_t got = readRaw(dst, n);
    const unsigned char* first = reinterpret_cast<const unsigned char*>(dst);
    if (got < 2 || first[0] != 0x1f || first[1] != 0x8b) return got;
    inflater_.reset(new Inflater(*this, dst, got));
    return inflater_->inflate(dst, n);
}

std::size_t ByteSource::readRaw(char* dst, std::size_t n) {
    if (rawEnded_) return 0;
    if (stdio_) return readDescriptor(dst, n);
    std::size_t got;
    try {
        got = static_cast<std::size_t>(raw_.sgetn(dst, static_cast<std::streamsize>(n)));
    } catch (const std::ios_base::failure& e) {
        throw InputError("error reading " + name_ + ": " + e.code().message());
    }
    if (got == 0) rawEnded_ = true;
    return got;
}

// Standard input is read with read(2), which returns what a pipe holds at
// once; stdio would wait to fill the whole chunk, and split each read in two.
std::size_t ByteSource::readDescriptor(char* dst, std::size_t n) {
    const int fd = fileno(stdio_);
    for (;;) {
        const ssize_t got = ::read(fd, dst, n);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) {
            rawEnded_ = true;
            return 0;
        }
        if (errno != EINTR) throw InputError("error reading " + name_ + ": " + std::strerror(errno));
    }
}

}  // namespace corvan
