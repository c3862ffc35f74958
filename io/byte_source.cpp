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

#include "deflate_decoder.h"
#include "errors.h"

namespace corvan {
namespace {

// The header flags of a gzip member (RFC 1952).
constexpr unsigned kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16, kReservedFlags = 0xe0;
constexpr std::size_t kFixedHeader = 10;

}  // namespace

// A gzip stream of one or more members, inflated from compressed bytes that
// the source reads ahead. A bgzip block is inflated whole and its CRC-32 and
// length are checked before any of its bytes are handed on; any other member
// streams, so its bytes may be handed on before its check at its end.
class ByteSource::Inflater {
public:
    Inflater(ByteSource& source, const char* first, std::size_t n)
        : source_(source), compressed_(std::max(kReadChunk, n)), staged_(kBgzipBlockData) {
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
        if (blockData_ <= kBgzipBlockData) {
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
    std::size_t length = 0;
    const char* damage =
        decoder_.decodeWhole(compressed_.data() + pos_, compressed_.data() + blockEnd_, out, room, length);
    if (damage) damaged(damage);
    pos_ = blockEnd_;
    member_ = Member::none;
    return length;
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
    std::size_t got = readRaw(dst, n);
    // A pipe may hold a single byte at first: the gzip magic needs two.
    while (got == 1) {
        const std::size_t more = readRaw(dst + 1, n - 1);
        if (more == 0) break;
        got += more;
    }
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
