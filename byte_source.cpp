#include "byte_source.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ios>
#include <new>
#include <vector>

#include <zlib.h>

#include "errors.h"

namespace corvan {

// A gzip stream of one or more members, inflated with zlib from compressed
// bytes that the source reads ahead.
class ByteSource::Inflater {
public:
    Inflater(ByteSource& source, const char* first, std::size_t n)
        : source_(source), compressed_(std::max(kReadChunk, n)) {
        std::memcpy(compressed_.data(), first, n);
        if (inflateInit2(&zip_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
        zip_.next_in = reinterpret_cast<Bytef*>(compressed_.data());
        zip_.avail_in = static_cast<uInt>(n);
    }
    ~Inflater() { inflateEnd(&zip_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    std::size_t inflate(char* dst, std::size_t n);

private:
    bool refill();
    [[noreturn]] void corrupt(const char* what) const;

    ByteSource& source_;
    std::vector<char> compressed_;
    z_stream zip_{};
    bool memberOpen_ = true;
};

bool ByteSource::Inflater::refill() {
    const std::size_t got = source_.readRaw(compressed_.data(), compressed_.size());
    zip_.next_in = reinterpret_cast<Bytef*>(compressed_.data());
    zip_.avail_in = static_cast<uInt>(got);
    return got > 0;
}

std::size_t ByteSource::Inflater::inflate(char* dst, std::size_t n) {
    zip_.next_out = reinterpret_cast<Bytef*>(dst);
    zip_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    const uInt room = zip_.avail_out;
    while (zip_.avail_out == room) {
        if (zip_.avail_in == 0 && !refill()) {
            if (memberOpen_) {
                throw InputError(source_.name() +
                                 ": the compressed data ends early: the file is truncated");
            }
            break;
        }
        if (!memberOpen_) {
            // Another member follows the one that ended.
            if (inflateReset(&zip_) != Z_OK) corrupt("cannot restart");
            memberOpen_ = true;
        }
        const int status = ::inflate(&zip_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            memberOpen_ = false;
        } else if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            corrupt(zip_.msg ? zip_.msg : "unreadable data");
        }
    }
    return room - zip_.avail_out;
}

void ByteSource::Inflater::corrupt(const char* what) const {
    throw InputError(source_.name() + ": corrupt compressed data (" + what + ")");
}

ByteSource::ByteSource(std::streambuf& raw, std::string name, std::FILE* stdio)
    : raw_(raw), name_(std::move(name)), stdio_(stdio) {}

ByteSource::~ByteSource() = default;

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
    std::size_t got;
    try {
        got = static_cast<std::size_t>(raw_.sgetn(dst, static_cast<std::streamsize>(n)));
    } catch (const std::ios_base::failure& e) {
        throw InputError("error reading " + name_ + ": " + e.code().message());
    }
    if (got == 0) {
        if (stdio_ && std::ferror(stdio_)) {
            throw InputError("error reading " + name_ + ": " + std::strerror(errno));
        }
        rawEnded_ = true;
    }
    return got;
}

}  // namespace corvan
