// corvan: shared haplotype segments in a MaCS panel, found with the positional
// Burrows-Wheeler transform over t alleles per site.
//
// The program reads the panel once, site by site, in a chunked reader, keeps
// the haplotypes sorted by their reversed prefixes (prefix array a) with the
// start of each one's match with its sorted neighbour (divergence array d),
// and writes every match it finds as a MATCH line.
//
// Within a site the haplotypes that stand next to each other in a and carry
// the same allele form runs. Everything per site is done per run where it
// can be: the column update copies whole runs into their allele's place, the
// divergence value of a run's first haplotype comes from a stack of run
// maxima (so the cost does not grow with t), and the reports visit only the
// pairs they print.
#include "PBWT.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

// ---------------------------------------------------------------- errors

// Input outside the format: the message names the input, the line and the
// value, and is the whole error line after "corvan: ".
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Standard output could not take the lines; error is the system's errno.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(int error)
        : std::runtime_error(std::string("error writing output: ") + std::strerror(error)),
          closedPipe(error == EPIPE) {}
    // The reader went away, as when the output is piped into head.
    const bool closedPipe;
};

// An allocation of the working storage failed; the message says how much.
class OutOfMemory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string lineRef(const std::string& name, long long line) {
    return name + ":" + std::to_string(line) + ": ";
}

// A byte as a reader would want to see it in a message.
std::string showByte(unsigned char byte) {
    if (byte == '\r') return "a carriage return";
    if (byte == '\'') return "'\\''";
    if (byte >= 32 && byte < 127) return std::string("'") + static_cast<char>(byte) + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    return std::string("the byte ") + hex;
}

// ---------------------------------------------------------------- input bytes

constexpr std::size_t kReadChunk = std::size_t(1) << 20;

// The bytes of the panel, read in large chunks from a stream buffer. A gzip
// stream (told by its first two bytes, whatever the file is called) is
// inflated on the way, member after member, as bgzip writes them.
class ByteSource {
public:
    // stdio is the C stream behind raw when raw reads through one (standard
    // input), whose read errors only it can tell from the end of the input.
    ByteSource(std::streambuf& raw, std::string name, std::FILE* stdio = nullptr)
        : raw_(raw), name_(std::move(name)), stdio_(stdio) {}
    ~ByteSource() {
        if (inflating_) inflateEnd(&zip_);
    }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Copies up to n bytes of the panel to dst (n of 2 or more); returns 0
    // only at its end.
    std::size_t read(char* dst, std::size_t n) {
        if (!started_) return start(dst, n);
        return inflating_ ? inflate(dst, n) : readRaw(dst, n);
    }

    const std::string& name() const { return name_; }

private:
    std::size_t start(char* dst, std::size_t n);
    std::size_t readRaw(char* dst, std::size_t n);
    std::size_t inflate(char* dst, std::size_t n);
    bool refillCompressed();
    [[noreturn]] void corrupt(const char* what) const;

    std::streambuf& raw_;
    std::string name_;
    std::FILE* stdio_;
    bool started_ = false;
    bool inflating_ = false;
    bool memberOpen_ = false;
    bool rawEnded_ = false;
    // Compressed bytes read ahead of the inflation.
    std::vector<char> compressed_;
    z_stream zip_{};
};

// The first read goes straight to dst, as every read of plain text does (a
// separate peek at the first bytes would leave the later large reads off
// the alignment of the file's pages, which makes the system's copy slower).
// If the bytes start a gzip stream, they become compressed input instead.
std::size_t ByteSource::start(char* dst, std::size_t n) {
    started_ = true;
    const std::size_t got = readRaw(dst, n);
    const unsigned char* first = reinterpret_cast<const unsigned char*>(dst);
    if (got < 2 || first[0] != 0x1f || first[1] != 0x8b) return got;
    compressed_.resize(std::max(kReadChunk, got));
    std::memcpy(compressed_.data(), dst, got);
    if (inflateInit2(&zip_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflating_ = true;
    memberOpen_ = true;
    zip_.next_in = reinterpret_cast<Bytef*>(compressed_.data());
    zip_.avail_in = static_cast<uInt>(got);
    return inflate(dst, n);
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

bool ByteSource::refillCompressed() {
    const std::size_t got = readRaw(compressed_.data(), compressed_.size());
    zip_.next_in = reinterpret_cast<Bytef*>(compressed_.data());
    zip_.avail_in = static_cast<uInt>(got);
    return got > 0;
}

std::size_t ByteSource::inflate(char* dst, std::size_t n) {
    zip_.next_out = reinterpret_cast<Bytef*>(dst);
    zip_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    const uInt room = zip_.avail_out;
    while (zip_.avail_out == room) {
        if (zip_.avail_in == 0 && !refillCompressed()) {
            if (memberOpen_) {
                throw InputError(name_ + ": the compressed data ends early: the file is truncated");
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

void ByteSource::corrupt(const char* what) const {
    throw InputError(name_ + ": corrupt compressed data (" + what + ")");
}

// ---------------------------------------------------------------- site lines

// One site line as read: its haplotype field (at most a given number of its
// bytes are kept), the field's full length and what was wrong with the line.
struct SiteLine {
    std::vector<unsigned char> field;
    long long line = 0;      // 1-based line number in the input
    long long length = 0;    // bytes in the haplotype field, kept or not
    unsigned char last = 0;  // the field's last byte, when it has one
    int fields = 0;          // fields seen, when fewer than five
};

// Cuts the input into lines and picks out the site lines, streaming: no line
// has to fit in memory, and a haplotype field is copied straight from the
// read buffer. A line is the bytes before a line feed; a last line without
// one is dropped, like any line the input ends inside.
class SiteReader {
public:
    explicit SiteReader(ByteSource& source) : source_(source), buf_(new char[kReadChunk]) {}

    // Reads on to the next site line and keeps up to capacity bytes of its
    // haplotype field; false once the input has ended.
    bool nextSite(SiteLine& site, std::size_t capacity);

    long long bytesRead() const { return bytesRead_; }
    // The number of a last line that the input ended inside, before its line
    // feed, and that was therefore not read; 0 if there was none.
    long long cutLine() const { return cutLine_; }

private:
    enum class Start { site, other, end };
    enum class Line { site, other, cut };

    bool refill();
    int byteAt(std::size_t i);
    Line readLine(SiteLine& site, std::size_t capacity);
    Start firstField();
    int skipField(long long& length);
    bool skipLine();
    int copyField(SiteLine& site, std::size_t capacity);

    ByteSource& source_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    long long line_ = 0;
    long long bytesRead_ = 0;
    long long cutLine_ = 0;
};

// Moves the unread bytes to the front and reads more behind them.
bool SiteReader::refill() {
    if (atEnd_) return false;
    const std::size_t keep = end_ - pos_;
    std::memmove(buf_.get(), buf_.get() + pos_, keep);
    pos_ = 0;
    end_ = keep;
    const std::size_t got = source_.read(buf_.get() + end_, kReadChunk - end_);
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    end_ += got;
    bytesRead_ += static_cast<long long>(got);
    return true;
}

// Byte i of the unread input, or -1 when the input ends before it.
int SiteReader::byteAt(std::size_t i) {
    while (pos_ + i >= end_) {
        if (!refill()) return -1;
    }
    return static_cast<unsigned char>(buf_[pos_ + i]);
}

// Decides from the first field whether the line at pos_ is a site line,
// without consuming anything: the field must be exactly "SITE:".
SiteReader::Start SiteReader::firstField() {
    static const char kTag[] = "SITE:";
    for (std::size_t i = 0; i < 5; ++i) {
        const int b = byteAt(i);
        if (b < 0) return Start::end;
        if (b != kTag[i]) return Start::other;
    }
    const int b = byteAt(5);
    if (b < 0) return Start::end;
    return (b == '\t' || b == '\n') ? Start::site : Start::other;
}

// Consumes one field and its delimiter, counting the field's bytes in
// length; returns the delimiter, or -1 when the input ends first.
int SiteReader::skipField(long long& length) {
    for (;;) {
        for (; pos_ < end_; ++pos_, ++length) {
            const char c = buf_[pos_];
            if (c == '\t' || c == '\n') {
                ++pos_;
                return c;
            }
        }
        if (!refill()) return -1;
    }
}

// Consumes the rest of the line with its line feed; false when the input
// ends first.
bool SiteReader::skipLine() {
    for (;;) {
        const void* nl = std::memchr(buf_.get() + pos_, '\n', end_ - pos_);
        if (nl) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get()) + 1;
            return true;
        }
        pos_ = end_;
        if (!refill()) return false;
    }
}

const char* findTabOrNewline(const char* p, const char* end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* lim = nl ? static_cast<const char*>(nl) : end;
    const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(lim - p));
    return tab ? static_cast<const char*>(tab) : lim;
}

// Copies the haplotype field (up to capacity bytes) and consumes it with its
// delimiter; returns the delimiter, or -1 when the input ends first.
int SiteReader::copyField(SiteLine& site, std::size_t capacity) {
    for (;;) {
        const char* p = buf_.get() + pos_;
        const char* end = buf_.get() + end_;
        const char* stop = findTabOrNewline(p, end);
        const std::size_t n = static_cast<std::size_t>(stop - p);
        if (n > 0) {
            const std::size_t room = capacity - std::min(capacity, site.field.size());
            site.field.insert(site.field.end(), p, p + std::min(n, room));
            site.length += static_cast<long long>(n);
            site.last = static_cast<unsigned char>(stop[-1]);
            pos_ += n;
        }
        if (stop != end) {
            ++pos_;
            return *stop;
        }
        if (!refill()) return -1;
    }
}

bool SiteReader::nextSite(SiteLine& site, std::size_t capacity) {
    for (;;) {
        if (byteAt(0) < 0) return false;
        ++line_;
        const Line line = readLine(site, capacity);
        if (line == Line::site) return true;
        if (line == Line::cut) {
            cutLine_ = line_;
            return false;
        }
    }
}

// Reads the line at pos_, which has at least one byte.
SiteReader::Line SiteReader::readLine(SiteLine& site, std::size_t capacity) {
    const Start start = firstField();
    if (start == Start::end) return Line::cut;
    if (start == Start::other) return skipLine() ? Line::other : Line::cut;
    site.field.clear();
    site.line = line_;
    site.length = 0;
    site.fields = 1;
    pos_ += 5;
    if (buf_[pos_++] == '\n') return Line::site;
    // Fields 2 to 4 are not read. A line that ends inside them, or right
    // after the fourth tab, has fewer than five fields; an empty piece at
    // the end of a line is no field.
    for (int field = 2; field <= 4; ++field) {
        long long length = 0;
        const int delimiter = skipField(length);
        if (delimiter < 0) return Line::cut;
        if (delimiter == '\n') {
            site.fields = length > 0 ? field : field - 1;
            return Line::site;
        }
        site.fields = field;
    }
    const int next = byteAt(0);
    if (next < 0) return Line::cut;
    if (next == '\n') {
        ++pos_;
        return Line::site;
    }
    site.fields = 5;
    const int delimiter = copyField(site, capacity);
    if (delimiter < 0) return Line::cut;
    if (delimiter == '\t' && !skipLine()) return Line::cut;
    return Line::site;
}

// Reads the next site line into site, keeping at most capacity bytes of its
// haplotype field, and counts it in curr_site_num. False at the end of the
// input, with nothing changed.
bool getIntNextSiteMACS(SiteReader& input, int& curr_site_num, SiteLine& site,
                        std::size_t capacity) {
    if (!input.nextSite(site, capacity)) return false;
    ++curr_site_num;
    return true;
}

// ---------------------------------------------------------------- the panel's sites

// What the command line says of the panel. A value that is not given is
// taken from the input: M from the first site, N from the end of the input,
// t from the largest allele code.
struct Dimensions {
    int t = 0;
    int M = 0;
    int N = 0;
    bool tGiven = true;
    bool mGiven = true;
    bool nGiven = true;
};

// The working storage of a search over M haplotypes and the given number
// of allele codes: two site buffers of M bytes, the arrays of the sweep.
[[noreturn]] void outOfMemory(int M, int codes) {
    const unsigned long long bytes =
        41ULL * static_cast<unsigned long long>(M) + 8ULL * static_cast<unsigned long long>(codes);
    throw OutOfMemory("out of memory: the working storage for " + std::to_string(M) +
                      " haplotypes needs " + std::to_string(bytes >> 20) + " MB");
}

// Allele codes are bytes minus '0'. Only the bytes '0' to 127 can be valid:
// a byte above 127 is a negative code.
constexpr int kMaxCodes = 128 - '0';

// The panel as a sequence of checked sites. One site is read ahead, so that
// the last site is known as such, and an input with more than N sites is
// rejected before the lines of site N-1 are written. A fault in the site read
// ahead is reported only when that site's turn comes, after the lines of the
// sites before it.
class SiteStream {
public:
    SiteStream(SiteReader& reader, const Dimensions& dims, std::string name)
        : reader_(reader),
          dims_(dims),
          name_(std::move(name)),
          limit_(dims.tGiven ? std::min(std::max(dims.t, 0), kMaxCodes) : kMaxCodes) {}

    // Reads and checks the first site; false when the input holds none.
    // M is known afterwards.
    bool start();
    // Moves on to the next site; false at the end of the input.
    bool advance();

    int haplotypes() const { return M_; }
    // Allele bytes of the current site by haplotype index ('0' + code).
    const unsigned char* alleles() const { return current_.field.data(); }
    // The same of the site read ahead, unchecked; nullptr when there is none.
    const unsigned char* nextAlleles() const { return haveNext_ ? next_.field.data() : nullptr; }
    bool isLast() const { return dims_.nGiven ? index_ == dims_.N - 1 : !haveNext_; }
    // Whether some code seen so far is 1 or more: with t taken from the
    // input, the panel has two alleles or more.
    bool twoAllelesOrMore() const { return dims_.tGiven ? dims_.t >= 2 : largestCode_ >= 1; }
    // Number of codes the per-allele storage needs.
    int codeCount() const { return limit_; }
    int sitesRead() const { return curr_site_num_; }
    long long bytesRead() const { return reader_.bytesRead(); }
    const std::string& name() const { return name_; }

private:
    bool readAhead(std::size_t capacity);
    void completeNext();
    void checkShape(const SiteLine& site) const;
    void checkCodes(const SiteLine& site);
    [[noreturn]] void badCode(const SiteLine& site, std::size_t h) const;

    SiteReader& reader_;
    Dimensions dims_;
    std::string name_;
    int limit_;
    int M_ = 0;
    int index_ = -1;
    int curr_site_num_ = 0;
    int largestCode_ = 0;
    bool haveNext_ = false;
    SiteLine current_;
    SiteLine next_;
};

bool SiteStream::readAhead(std::size_t capacity) {
    if (curr_site_num_ == INT_MAX) {
        throw InputError(name_ + ": the input holds more than " + std::to_string(INT_MAX) +
                         " sites");
    }
    haveNext_ = getIntNextSiteMACS(reader_, curr_site_num_, next_, capacity);
    if (haveNext_ && dims_.nGiven && curr_site_num_ > dims_.N) {
        throw InputError(lineRef(name_, next_.line) + "the input holds more than " +
                         std::to_string(dims_.N) + " sites");
    }
    return haveNext_;
}

bool SiteStream::start() {
    const std::size_t unlimited = static_cast<std::size_t>(-1);
    if (!readAhead(dims_.mGiven ? static_cast<std::size_t>(dims_.M) : unlimited)) return false;
    if (!dims_.mGiven) {
        if (next_.length > INT_MAX) {
            throw InputError(lineRef(name_, next_.line) + "the haplotype field has " +
                             std::to_string(next_.length) + " characters, more than " +
                             std::to_string(INT_MAX) + " haplotypes");
        }
        M_ = static_cast<int>(next_.length);
    } else {
        M_ = dims_.M;
    }
    try {
        // Positions that a short first field leaves unwritten hold code 0.
        current_.field.assign(static_cast<std::size_t>(M_), '0');
        next_.field.reserve(static_cast<std::size_t>(M_));
    } catch (const std::bad_alloc&) {
        outOfMemory(M_, limit_);
    }
    completeNext();
    return advance();
}

bool SiteStream::advance() {
    if (!haveNext_) return false;
    std::swap(current_, next_);
    checkShape(current_);
    checkCodes(current_);
    ++index_;
    if (readAhead(static_cast<std::size_t>(M_))) completeNext();
    return true;
}

// Lets a short haplotype field of the site read ahead keep the current site's
// codes past its end, so that the sweep can gather the site's codes before
// its turn comes (it is checked then).
void SiteStream::completeNext() {
    const std::size_t own = next_.field.size();
    next_.field.resize(static_cast<std::size_t>(M_));
    std::copy(current_.field.begin() + static_cast<std::ptrdiff_t>(own), current_.field.end(),
              next_.field.begin() + static_cast<std::ptrdiff_t>(own));
}

// The messages are built only on a fault: nothing is allocated per site.
void SiteStream::checkShape(const SiteLine& site) const {
    if (site.fields < 5) {
        throw InputError(lineRef(name_, site.line) +
                         "a site line needs five tab-separated fields, the haplotypes in "
                         "the fifth; this one has " +
                         std::to_string(site.fields));
    }
    const bool tooLong = site.length > M_;
    if (tooLong || (!dims_.mGiven && site.length != M_)) {
        std::string message = lineRef(name_, site.line) + "the haplotype field has " +
                              std::to_string(site.length) + " characters, ";
        if (dims_.mGiven) {
            message +=
                "more than the " + std::to_string(M_) + " haplotypes of -m " + std::to_string(M_);
        } else {
            message += "but the first site has " + std::to_string(M_);
        }
        if (tooLong && site.last == '\r') {
            message +=
                "; it ends in a carriage return: the file has Windows line ends "
                "(convert it with dos2unix)";
        }
        throw InputError(message);
    }
}

// Checks the codes that the line itself wrote (positions past a short field
// kept checked codes of an earlier site).
void SiteStream::checkCodes(const SiteLine& site) {
    // At the first site (adopted before index_ moves to 0) the positions
    // past a short field hold code 0, which -t 0 does not allow.
    const bool firstSite = index_ < 0;
    const std::size_t n = firstSite
                              ? static_cast<std::size_t>(M_)
                              : static_cast<std::size_t>(std::min<long long>(site.length, M_));
    const unsigned char* bytes = site.field.data();
    unsigned char low = 255;
    unsigned char high = 0;
    for (std::size_t h = 0; h < n; ++h) {
        low = std::min(low, bytes[h]);
        high = std::max(high, bytes[h]);
    }
    if (n == 0) return;
    if (low < '0' || high >= '0' + limit_) {
        for (std::size_t h = 0;; ++h) {
            if (bytes[h] < '0' || bytes[h] >= '0' + limit_) badCode(site, h);
        }
    }
    largestCode_ = std::max(largestCode_, high - '0');
}

void SiteStream::badCode(const SiteLine& site, std::size_t h) const {
    const unsigned char byte = site.field[h];
    const int code = static_cast<signed char>(byte) - '0';
    std::string message = lineRef(name_, site.line);
    if (static_cast<long long>(h) < site.length) {
        message += "haplotype " + std::to_string(h) + " has " + showByte(byte) + ", allele code " +
                   std::to_string(code) + ", ";
    } else {
        message += "the haplotype field has " + std::to_string(site.length) +
                   " characters, so haplotype " + std::to_string(h) + " keeps allele code 0, ";
    }
    if (!dims_.tGiven) {
        message += "which no allele has: the codes are the characters from '0' to byte 127";
    } else if (dims_.t <= 0) {
        message += "but -t " + std::to_string(dims_.t) + " allows no allele codes";
    } else {
        message +=
            "outside 0 to " + std::to_string(dims_.t - 1) + " of -t " + std::to_string(dims_.t);
    }
    if (byte == '\r') message += "; the file has Windows line ends (convert it with dos2unix)";
    throw InputError(message);
}

// ---------------------------------------------------------------- output

// MATCH lines, formatted into a large buffer and handed to the output
// stream's buffer in big pieces. Consecutive lines mostly share their first
// field (one haplotype against its partners) and their last (the site before
// the current one), and often the start, so the text of these is kept and
// copied while they repeat.
class MatchWriter {
public:
    explicit MatchWriter(std::streambuf& out) : out_(out), buf_(new char[kSize]) {
        setHead(0);
        setStart(0);
        setTail(0);
    }

    void match(int a, int b, int s, int e) {
        if (used_ > kSize - kLongestLine) flush();
        if (a != headValue_) setHead(a);
        if (s != startValue_) setStart(s);
        if (e != tailValue_) setTail(e);
        char* p = buf_.get() + used_;
        std::memcpy(p, head_, sizeof head_);
        p = number(p + headLength_, b);
        std::memcpy(p, start_, sizeof start_);
        p += startLength_;
        std::memcpy(p, tail_, sizeof tail_);
        used_ = static_cast<std::size_t>(p + tailLength_ - buf_.get());
        ++lines_;
    }

    // Hands everything written so far to the stream buffer.
    void flush() {
        if (used_ == 0) return;
        const std::streamsize n = static_cast<std::streamsize>(used_);
        used_ = 0;
        if (out_.sputn(buf_.get(), n) != n) {
            throw OutputError(errno);
        }
    }

    long long lines() const { return lines_; }

private:
    static constexpr std::size_t kSize = std::size_t(1) << 18;
    // The fixed-size copies of head, start and tail may write past a line's
    // end.
    static constexpr std::size_t kLongestLine = 24 + 12 + 16 + 16;

    // "MATCH\tA\t"
    void setHead(int a) {
        std::memcpy(head_, "MATCH\t", 6);
        char* end = number(head_ + 6, a);
        *end++ = '\t';
        headLength_ = static_cast<std::size_t>(end - head_);
        headValue_ = a;
    }

    // "\tS"
    void setStart(int s) {
        start_[0] = '\t';
        startLength_ = static_cast<std::size_t>(number(start_ + 1, s) - start_);
        startValue_ = s;
    }

    // "\tE\n"
    void setTail(int e) {
        tail_[0] = '\t';
        char* end = number(tail_ + 1, e);
        *end++ = '\n';
        tailLength_ = static_cast<std::size_t>(end - tail_);
        tailValue_ = e;
    }

    // Decimal digits, two at a time from a table: the general-purpose
    // conversions cost several times more, and printing is most of the work
    // of a run that prints millions of lines.
    static char* number(char* p, int value) {
        unsigned v = static_cast<unsigned>(value);
        if (value < 0) {
            *p++ = '-';
            v = 0u - v;
        }
        char* const end = p + digitCount(v);
        char* q = end;
        while (v >= 100) {
            q -= 2;
            std::memcpy(q, kDigitPairs + 2 * (v % 100), 2);
            v /= 100;
        }
        if (v >= 10) {
            std::memcpy(q - 2, kDigitPairs + 2 * v, 2);
        } else {
            q[-1] = static_cast<char>('0' + v);
        }
        return end;
    }

    static int digitCount(unsigned v) {
        int count = 1;
        for (unsigned limit = 10; v >= limit && count < 10; limit *= 10) ++count;
        return count;
    }

    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    std::streambuf& out_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    long long lines_ = 0;
    char head_[24];
    char start_[16];
    char tail_[16];
    std::size_t headLength_ = 0;
    std::size_t startLength_ = 0;
    std::size_t tailLength_ = 0;
    int headValue_ = 0;
    int startValue_ = 0;
    int tailValue_ = 0;
};

// ---------------------------------------------------------------- the sweep

#if defined(__GNUC__)
#define CORVAN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define CORVAN_ALWAYS_INLINE inline
#endif

// Eight ints that are loaded, stored and compared together. With the
// compiler's vector types they stay in one register and take one
// instruction each where the target has vectors of eight ints.
struct Eight {
#if defined(__GNUC__)
    typedef int Vector __attribute__((vector_size(8 * sizeof(int))));
    Vector v;
#else
    int v[8];
#endif

    static Eight zero() { return Eight{}; }
    static Eight load(const int* from) {
        Eight e;
        std::memcpy(&e.v, from, sizeof e.v);
        return e;
    }
    void store(int* to) const { std::memcpy(to, &v, sizeof v); }

    // Each of the eight the larger of the corresponding ones of x and y.
    friend Eight max(const Eight& x, const Eight& y) {
        Eight e;
#if defined(__GNUC__)
        e.v = x.v > y.v ? x.v : y.v;
#else
        for (int j = 0; j < 8; ++j) e.v[j] = std::max(x.v[j], y.v[j]);
#endif
        return e;
    }
    // The largest of the eight, halving them twice.
    friend int largest(const Eight& x) {
        int half[4];
        for (int j = 0; j < 4; ++j) half[j] = std::max(x.v[j], x.v[j + 4]);
        return std::max(std::max(half[0], half[2]), std::max(half[1], half[3]));
    }
};

// The codes of the new order as far as they are gathered, and the runs they
// form. Runs continue from one copied run to the next when the codes agree.
struct Gathering {
    // The codes go to codesTo, the runs' starts and maxima to starts and
    // maxima; firstCode is the code of the haplotype that comes first.
    Gathering(unsigned char* codesTo, int* starts, int* maxima, unsigned char firstCode)
        : codes(codesTo),
          runStart(starts),
          runMax(maxima),
          runWord(firstCode * kEveryByte),
          code(firstCode) {
        runStart[0] = 0;
    }

    // The code and divergence value at position i, in increasing order of i.
    void add(unsigned char c, int value, int i) {
        if (c == code) {
            top = std::max(top, value);
            return;
        }
        closeRun();
        runStart[runs++] = i;
        code = c;
        runWord = c * kEveryByte;
        top = value;
    }

    // Closes the last run after all M positions; returns the number of runs.
    int finish(int M) {
        closeRun();
        runStart[runs] = M;
        return runs;
    }

    void closeRun() { runMax[runs - 1] = top; }

    unsigned char* codes;
    int* runStart;
    int* runMax;
    int runs = 1;
    std::uint64_t runWord;  // eight times the code of the last run, as eight bytes
    int top = 0;            // the largest divergence value of the last run so far
    unsigned char code;

    static constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
};

// The working storage of one search and the per-site steps on it.
//
// At each site the sorted positions split into maximal runs of haplotypes
// with the same code: run r covers positions runStart[r] to runStart[r+1]-1,
// and runMax[r] is the largest divergence value in it. The column update
// moves whole runs, and while it writes the next site's arrays it gathers
// that site's codes in the new order (codes[i] is the allele byte of a[i])
// and finds its runs, so that a and d are read once per site.
class Sweep {
public:
    Sweep(int M, int codes);

    // Gathers the codes of the first site in the initial order.
    void start(const unsigned char* alleles);
    // Computes, per run, the divergence value its first haplotype gets in the
    // column update, and whether the scans of the set-maximal search meet the
    // run's code beyond its ends.
    void linkRuns(int k);
    // The column update: every run is copied into its allele's place, and
    // the codes of the next site, nextAlleles, are gathered on the way.
    void concatenate(const unsigned char* nextAlleles);

    void reportLongMatches(int k, int L, MatchWriter& out);
    void reportLongMatchesAtEnd(int k, int L, MatchWriter& out);
    void reportSetMaxMatches(int k, MatchWriter& out);
    void reportSetMaxMatchesAtEnd(int k, MatchWriter& out);

    void setSentinel(int k) { d_[static_cast<std::size_t>(M_)] = k + 1; }

private:
    void moveRuns(const unsigned char* alleles, Gathering& next);
    void moveRunsPortable(const unsigned char* alleles, Gathering& next);
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2"))) void moveRunsAvx2(const unsigned char* alleles,
                                                      Gathering& next);
#endif
    CORVAN_ALWAYS_INLINE void moveRunsInline(const unsigned char* alleles, Gathering& next);
    void reportDifferingPairs(int m, int e, int k, MatchWriter& out);
    void reportAllPairs(int m, int e, int k, MatchWriter& out);
    void reportRunEnd(int i, int r, bool first, bool last, int k, MatchWriter& out);
    void reportUpward(int i, int k, bool atEnd, MatchWriter& out);
    void reportDownward(int i, int k, bool atEnd, MatchWriter& out);

    // The next arrays (nextA_, nextD_ and nextRunStart_) are written only by
    // the column update, and are free until then: the reports and linkRuns
    // use them as scratch, so that the working storage stays small.
    int M_;
    int runs_ = 0;
    std::vector<int> a_, d_, nextA_, nextD_;
    std::vector<unsigned char> codes_;  // allele byte of a[i] at the current site
    std::vector<int> runStart_, nextRunStart_, runMax_, runFirstDivergence_;
    std::vector<unsigned char> upOpen_, downOpen_;
    // The runs of each code in position order: the first one, and after each
    // run the next one with its code (-1 after the last).
    std::vector<int> lastRun_, firstRun_, nextRunOfCode_;
};

Sweep::Sweep(int M, int codes) : M_(M) {
    const std::size_t m = static_cast<std::size_t>(M);
    try {
        a_.resize(m);
        for (int i = 0; i < M; ++i) a_[static_cast<std::size_t>(i)] = i;
        d_.assign(m + 1, 0);
        nextA_.resize(m);
        nextD_.resize(m + 1);
        codes_.resize(m);
        runStart_.resize(m + 1);
        nextRunStart_.resize(m + 1);
        runMax_.resize(m);
        runFirstDivergence_.resize(m);
        upOpen_.resize(m);
        downOpen_.resize(m);
        lastRun_.resize(static_cast<std::size_t>(codes));
        firstRun_.resize(static_cast<std::size_t>(codes));
        nextRunOfCode_.resize(m);
    } catch (const std::bad_alloc&) {
        outOfMemory(M, codes);
    }
}

// Where byte j of a word goes, so that the word stored to memory puts it at
// offset j, whatever the machine's byte order.
constexpr int byteShift(int j) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 8 * (7 - j);
#else
    return 8 * j;
#endif
}

// Copies a[0..n) to toA and d[0..n) to toD, with first in place of d[0], and
// gathers the codes of the haplotypes from alleles; position is the sorted
// position of toA[0].
//
// Eight positions are done at a time: the codes go into one word with one
// store (a byte store close behind each random load from the site runs at
// half the speed), and eight that all continue the run are told by one
// comparison, since runs are long in real panels. Their divergence values
// then go into eight running maxima, one for each position modulo eight,
// which are combined only when the run ends.
CORVAN_ALWAYS_INLINE void copyAndGather(const int* a, const int* d, int n, int first, int* toA,
                                        int* toD, int position, const unsigned char* alleles,
                                        Gathering& g) {
    unsigned char* codes = g.codes + position;
    toA[0] = a[0];
    toD[0] = first;
    codes[0] = alleles[a[0]];
    g.add(codes[0], first, position);
    Eight lanes = Eight::zero();
    int i = 1;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        for (int j = 0; j < 8; ++j) word |= std::uint64_t{alleles[a[i + j]]} << byteShift(j);
        const Eight values = Eight::load(d + i);
        Eight::load(a + i).store(toA + i);
        values.store(toD + i);
        std::memcpy(codes + i, &word, 8);
        if (word == g.runWord) {
            lanes = max(lanes, values);
            continue;
        }
        g.top = std::max(g.top, largest(lanes));
        lanes = Eight::zero();
        for (int j = 0; j < 8; ++j) {
            g.add(static_cast<unsigned char>(word >> byteShift(j)), d[i + j], position + i + j);
        }
    }
    g.top = std::max(g.top, largest(lanes));
    for (; i < n; ++i) {
        toA[i] = a[i];
        toD[i] = d[i];
        codes[i] = alleles[a[i]];
        g.add(codes[i], d[i], position + i);
    }
}

// Moves the runs code by code, each in position order, so that the next
// arrays are written from front to back and the next site's runs come out in
// order. The gathering is kept in locals for the whole pass, so that the
// stores cannot be taken to change it and the compiler keeps it in
// registers.
void Sweep::moveRunsInline(const unsigned char* alleles, Gathering& next) {
    Gathering g = next;
    const int* a = a_.data();
    const int* d = d_.data();
    int* toA = nextA_.data();
    int* toD = nextD_.data();
    const int* runStart = runStart_.data();
    const int* firstDivergence = runFirstDivergence_.data();
    const int* nextOfCode = nextRunOfCode_.data();
    int place = 0;
    for (const int first : firstRun_) {
        for (int r = first; r >= 0; r = nextOfCode[r]) {
            const int begin = runStart[r];
            const int n = runStart[r + 1] - begin;
            copyAndGather(a + begin, d + begin, n, firstDivergence[r], toA + place, toD + place,
                          place, alleles, g);
            place += n;
        }
    }
    next = g;
}

void Sweep::moveRunsPortable(const unsigned char* alleles, Gathering& next) {
    moveRunsInline(alleles, next);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same pass with the instructions of AVX2, which the baseline x86-64
// instruction set lacks: 32-byte moves and a 32-bit vector maximum.
void Sweep::moveRunsAvx2(const unsigned char* alleles, Gathering& next) {
    moveRunsInline(alleles, next);
}

void Sweep::moveRuns(const unsigned char* alleles, Gathering& next) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        moveRunsAvx2(alleles, next);
    } else {
        moveRunsPortable(alleles, next);
    }
}
#else
void Sweep::moveRuns(const unsigned char* alleles, Gathering& next) {
    moveRunsPortable(alleles, next);
}
#endif

// The initial order is one run, which the column update copies as it is.
void Sweep::start(const unsigned char* alleles) {
    if (M_ == 0) return;
    runs_ = 1;
    runStart_[0] = 0;
    runStart_[1] = M_;
    runFirstDivergence_[0] = d_[0];
    nextRunOfCode_[0] = -1;
    std::fill(firstRun_.begin(), firstRun_.end(), -1);
    firstRun_[0] = 0;
    concatenate(alleles);
}

// The divergence value of a run's first haplotype is the largest divergence
// value from the position after the previous haplotype with its code up to
// its own position (k + 1 when it is the first of its code). Inside a run the
// previous haplotype with the code is the neighbour, so only the first needs
// it: the maximum over the runs in between, read from a stack of run indices
// whose maxima fall from bottom to top, kept in the next run starts.
//
// The pointers are held in locals, so that the byte stores cannot be taken
// to change them.
void Sweep::linkRuns(int k) {
    std::fill(lastRun_.begin(), lastRun_.end(), -1);
    std::fill(firstRun_.begin(), firstRun_.end(), -1);
    const int* d = d_.data();
    const unsigned char* codes = codes_.data();
    const int* runStart = runStart_.data();
    const int* runMax = runMax_.data();
    int* lastRun = lastRun_.data();
    int* firstRun = firstRun_.data();
    int* nextOfCode = nextRunOfCode_.data();
    int* firstDivergence = runFirstDivergence_.data();
    unsigned char* upOpen = upOpen_.data();
    unsigned char* downOpen = downOpen_.data();
    int* stack = nextRunStart_.data();
    int depth = 0;
    for (int r = 0; r < runs_; ++r) {
        const int start = runStart[r];
        const int code = codes[start] - '0';
        const int previous = lastRun[code];
        int first = k + 1;
        upOpen[r] = 1;
        downOpen[r] = 1;
        if (previous >= 0) {
            const int holder = *std::lower_bound(stack, stack + depth, previous + 1);
            const int between = runMax[holder];
            first = std::max(between, d[start]);
            upOpen[r] = between > d[start];
            downOpen[previous] = first > d[runStart[previous + 1]];
            nextOfCode[previous] = r;
        } else {
            firstRun[code] = r;
        }
        nextOfCode[r] = -1;
        firstDivergence[r] = first;
        lastRun[code] = r;
        while (depth > 0 && runMax[stack[depth - 1]] <= runMax[r]) --depth;
        stack[depth++] = r;
    }
}

void Sweep::concatenate(const unsigned char* nextAlleles) {
    if (M_ == 0) return;
    const int lowest =
        *std::find_if(firstRun_.begin(), firstRun_.end(), [](int r) { return r >= 0; });
    Gathering next(codes_.data(), nextRunStart_.data(), runMax_.data(),
                   nextAlleles[a_[static_cast<std::size_t>(runStart_[lowest])]]);
    moveRuns(nextAlleles, next);
    runs_ = next.finish(M_);
    runStart_.swap(nextRunStart_);
    a_.swap(nextA_);
    d_.swap(nextD_);
}

// A block is a maximal range of positions m..e whose divergence values from
// m+1 on are at most k - L: every two of its haplotypes match over the L
// sites before k. Before the last site a block is reported when it holds two
// codes, that is, when a run starts inside it.
void Sweep::reportLongMatches(int k, int L, MatchWriter& out) {
    const long long limit = static_cast<long long>(k) - L;
    if (limit < 0) return;  // every position starts a block of its own
    const int* d = d_.data();
    int reportedEnd = -1;
    for (int r = 1; r < runs_; ++r) {
        const int i = runStart_[r];
        if (i <= reportedEnd || d[i] > limit) continue;
        int m = i - 1;
        while (m > 0 && d[m] <= limit) --m;
        int e = i;
        while (e + 1 < M_ && d[e + 1] <= limit) ++e;
        reportDifferingPairs(m, e, k, out);
        reportedEnd = e;
    }
}

// At the last site every block is reported, and pairs that agree there too
// are printed as matches that run to the end.
void Sweep::reportLongMatchesAtEnd(int k, int L, MatchWriter& out) {
    const long long limit = static_cast<long long>(k) - L;
    const int* d = d_.data();
    int m = 0;
    for (int i = 1; i <= M_; ++i) {
        if (i == M_ || d[i] > limit) {
            reportAllPairs(m, i - 1, k, out);
            m = i;
        }
    }
}

// Prints the pairs p < q of the block m..e whose codes differ, in the order
// of p and then q, each with the start max(d[p+1..q]). The runs inside the
// block, with the maxima of d from each position to its run's end, let the
// scan jump over the runs of p's own code, so the work follows the lines
// printed rather than the pairs examined. Both are kept in the next arrays.
void Sweep::reportDifferingPairs(int m, int e, int k, MatchWriter& out) {
    const int* a = a_.data();
    const int* d = d_.data();
    const unsigned char* codes = codes_.data();
    int* runEnd = nextA_.data();
    int* suffixMax = nextD_.data();
    runEnd[e] = e;
    suffixMax[e] = d[e];
    for (int x = e - 1; x >= m; --x) {
        const bool sameRun = codes[x] == codes[x + 1];
        runEnd[x] = sameRun ? runEnd[x + 1] : x;
        suffixMax[x] = sameRun ? std::max(d[x], suffixMax[x + 1]) : d[x];
    }
    for (int p = m; p < e; ++p) {
        int start = 0;
        int x = p + 1;
        if (x <= runEnd[p]) {
            start = suffixMax[x];
            x = runEnd[p] + 1;
        }
        while (x <= e) {
            const int end = runEnd[x];
            if (codes[x] == codes[p]) {
                start = std::max(start, suffixMax[x]);
            } else {
                for (int q = x; q <= end; ++q) {
                    start = std::max(start, d[q]);
                    out.match(a[p], a[q], start, k - 1);
                }
            }
            x = end + 1;
        }
    }
}

void Sweep::reportAllPairs(int m, int e, int k, MatchWriter& out) {
    const int* a = a_.data();
    const int* d = d_.data();
    const unsigned char* codes = codes_.data();
    for (int p = m; p < e; ++p) {
        int start = 0;
        for (int q = p + 1; q <= e; ++q) {
            start = std::max(start, d[q]);
            out.match(a[p], a[q], start, codes[q] == codes[p] ? k : k - 1);
        }
    }
}

// Before the last site a position prints only when no partner of its longest
// match shares its code at k. Its neighbour inside a run always does, so only
// the two ends of each run can print, and whether the scans meet the code
// further out was settled in linkRuns.
void Sweep::reportSetMaxMatches(int k, MatchWriter& out) {
    for (int r = 0; r < runs_; ++r) {
        const int first = runStart_[r];
        const int last = runStart_[r + 1] - 1;
        reportRunEnd(first, r, true, first == last, k, out);
        if (last > first) reportRunEnd(last, r, false, true, k, out);
    }
}

void Sweep::reportRunEnd(int i, int r, bool first, bool last, int k, MatchWriter& out) {
    const int* d = d_.data();
    const bool up = d[i] <= d[i + 1];
    const bool down = d[i] >= d[i + 1];
    if (up && !(first && upOpen_[r])) return;
    if (down && !(last && downOpen_[r])) return;
    if (up) reportUpward(i, k, false, out);
    if (down) reportDownward(i, k, false, out);
}

void Sweep::reportSetMaxMatchesAtEnd(int k, MatchWriter& out) {
    const int* d = d_.data();
    for (int i = 0; i < M_; ++i) {
        if (d[i] <= d[i + 1]) reportUpward(i, k, true, out);
        if (d[i] >= d[i + 1]) reportDownward(i, k, true, out);
    }
}

// The partners above position i whose match with it starts at d[i]: the
// positions up to and including the first one whose divergence value exceeds
// d[i], or up to position 0. A start of k is an empty match.
void Sweep::reportUpward(int i, int k, bool atEnd, MatchWriter& out) {
    const int* a = a_.data();
    const int* d = d_.data();
    const unsigned char* codes = codes_.data();
    if (i == 0 || d[i] >= k) return;
    int j = i - 1;
    while (j > 0 && d[j] <= d[i]) --j;
    for (; j < i; ++j) out.match(a[i], a[j], d[i], atEnd && codes[j] == codes[i] ? k : k - 1);
}

// The partners below position i whose match with it starts at d[i+1]: up to
// the position before the next divergence value above d[i+1]. The sentinel
// d[M] = k + 1 ends the scan at M - 1.
void Sweep::reportDownward(int i, int k, bool atEnd, MatchWriter& out) {
    const int* a = a_.data();
    const int* d = d_.data();
    const unsigned char* codes = codes_.data();
    const int start = d[i + 1];
    if (start >= k) return;
    int e = i + 1;
    while (d[e + 1] <= start) ++e;
    for (int j = i + 1; j <= e; ++j) {
        out.match(a[i], a[j], start, atEnd && codes[j] == codes[i] ? k : k - 1);
    }
}

// ---------------------------------------------------------------- progress

// One line on standard error, rewritten about twice a second once a run has
// lasted a second: how far the sweep has come. Cleared when the run ends.
class Progress {
public:
    Progress(bool enabled, const Dimensions& dims)
        : enabled_(enabled), sites_(dims.nGiven ? dims.N : -1), begin_(Clock::now()) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called after each site; looks at the clock only every so many
    // haplotype-sites, so that it costs nothing measurable.
    void update(const SiteStream& stream, const MatchWriter& out) {
        if (!enabled_) return;
        work_ += stream.haplotypes() + 1;
        if (work_ < kWorkBetweenLooks) return;
        work_ = 0;
        const Clock::time_point now = Clock::now();
        if (now - begin_ < std::chrono::seconds(1) ||
            now - drawn_ < std::chrono::milliseconds(500)) {
            return;
        }
        drawn_ = now;
        draw(stream, out, std::chrono::duration<double>(now - begin_).count());
    }

    void clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr long long kWorkBetweenLooks = 1 << 16;

    void draw(const SiteStream& stream, const MatchWriter& out, double seconds) {
        const double mb = static_cast<double>(stream.bytesRead()) / 1e6;
        std::string of = sites_ >= 0 ? " of " + std::to_string(sites_) : "";
        std::fprintf(stderr,
                     "\rcorvan: %d%s sites, %d haplotypes, %.0f MB read at %.0f MB/s, %lld "
                     "MATCH lines\033[K",
                     stream.sitesRead(), of.c_str(), stream.haplotypes(), mb, mb / seconds,
                     out.lines());
        std::fflush(stderr);
        shown_ = true;
    }

    bool enabled_;
    int sites_;
    long long work_ = 0;
    bool shown_ = false;
    Clock::time_point begin_;
    Clock::time_point drawn_;
};

// ---------------------------------------------------------------- searches

enum class Mode { longMatches, setMaxMatches };

struct SearchResult {
    int sites = 0;          // sites read
    long long cutLine = 0;  // a last line without a line feed, not read
};

SearchResult search(Mode mode, ByteSource& source, const Dimensions& dims, int L, MatchWriter& out,
                    Progress* progress) {
    SiteReader reader(source);
    SiteStream sites(reader, dims, source.name());
    if (!sites.start()) return {0, reader.cutLine()};
    Sweep sweep(sites.haplotypes(), sites.codeCount());
    sweep.start(sites.alleles());
    for (int k = 0;; ++k) {
        const bool last = sites.isLast();
        if (mode == Mode::longMatches) {
            if (last) {
                if (sites.twoAllelesOrMore()) sweep.reportLongMatchesAtEnd(k, L, out);
            } else {
                sweep.reportLongMatches(k, L, out);
            }
        } else {
            sweep.setSentinel(k);
        }
        if (!last) {
            sweep.linkRuns(k);
            if (mode == Mode::setMaxMatches) sweep.reportSetMaxMatches(k, out);
            // Without a next site nothing reads the arrays again.
            if (sites.nextAlleles()) sweep.concatenate(sites.nextAlleles());
        } else if (mode == Mode::setMaxMatches) {
            sweep.reportSetMaxMatchesAtEnd(k, out);
        }
        if (progress) progress->update(sites, out);
        if (!sites.advance()) break;
    }
    return {sites.sitesRead(), reader.cutLine()};
}

// The class members read from the caller's stream and write to std::cout.
void searchStream(Mode mode, std::ifstream& input, int t, int L, int M, int N) {
    if (M < 0 || t < 0) throw std::bad_alloc();
    ByteSource source(*input.rdbuf(), "input");
    MatchWriter out(*std::cout.rdbuf());
    Dimensions dims;
    dims.t = t;
    dims.M = M;
    dims.N = N;
    try {
        search(mode, source, dims, L, out, nullptr);
    } catch (...) {
        out.flush();
        throw;
    }
    out.flush();
}

}  // namespace

PBWT::PBWT() = default;
PBWT::~PBWT() = default;

void PBWT::findLongMatches(std::ifstream& input, int t, int L, int M, int N) {
    searchStream(Mode::longMatches, input, t, L, M, N);
}

void PBWT::findSetMaxMatches(std::ifstream& input, int t, int M, int N) {
    searchStream(Mode::setMaxMatches, input, t, 0, M, N);
}

// ---------------------------------------------------------------- column builders

namespace {

std::string entryRef(const char* vector, std::size_t position, int value) {
    return std::string(vector) + "[" + std::to_string(position) + "] is " + std::to_string(value);
}

// Checks what a column builder reads, before it changes anything, and
// returns how many allele codes the panel uses (the largest code + 1): the
// builders need storage for those only, however large t is.
int checkColumn(const char* builder, const std::vector<int>& prefix, const std::vector<int>& site,
                int t, const std::vector<int>* divergence) {
    if (t < 0) throw std::bad_alloc();
    const std::string who = std::string(builder) + ": ";
    if (site.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument(who + "the site vector has more than " +
                                    std::to_string(INT_MAX) + " haplotypes");
    }
    const std::size_t M = site.size();
    if (prefix.size() < M) {
        throw std::invalid_argument(who + "the prefix array has " + std::to_string(prefix.size()) +
                                    " entries, fewer than the " + std::to_string(M) +
                                    " of the site vector");
    }
    if (divergence && divergence->size() < M) {
        throw std::invalid_argument(
            who + "the divergence array has " + std::to_string(divergence->size()) +
            " entries, fewer than the " + std::to_string(M) + " of the site vector");
    }
    int codes = 0;
    for (std::size_t h = 0; h < M; ++h) {
        if (site[h] < 0 || site[h] >= t) {
            throw std::invalid_argument(
                who + entryRef("site", h, site[h]) +
                ", outside the allele codes 0 to t-1 (t = " + std::to_string(t) + ")");
        }
        codes = std::max(codes, site[h] + 1);
    }
    for (std::size_t i = 0; i < M; ++i) {
        if (prefix[i] < 0 || static_cast<std::size_t>(prefix[i]) >= M) {
            throw std::invalid_argument(who + entryRef("prefix", i, prefix[i]) +
                                        ", outside the haplotype indices 0 to " +
                                        std::to_string(M - 1));
        }
    }
    return codes;
}

// Where each code's entries begin in the new prefix array: the codes in
// increasing order, each taking as many places as it has haplotypes.
std::vector<int> codeOffsets(const std::vector<int>& prefix, const std::vector<int>& site,
                             int codes) {
    std::vector<int> offsets(static_cast<std::size_t>(codes), 0);
    for (std::size_t i = 0; i < site.size(); ++i) ++offsets[site[prefix[i]]];
    int start = 0;
    for (int& offset : offsets) start += std::exchange(offset, start);
    return offsets;
}

// Appends the prefix array partitioned stably by code to out. out has room
// for site.size() more entries.
void appendPartition(const std::vector<int>& prefix, const std::vector<int>& site, int codes,
                     std::vector<int>& out) {
    std::vector<int> place = codeOffsets(prefix, site, codes);
    const std::size_t base = out.size();
    out.resize(base + site.size());
    for (std::size_t i = 0; i < site.size(); ++i) {
        const int h = prefix[i];
        out[base + static_cast<std::size_t>(place[site[h]]++)] = h;
    }
}

}  // namespace

void PBWT::build_prefix_array(std::vector<int>& prefix, std::vector<int>& site, int t,
                              std::vector<int>& out) {
    const int codes = checkColumn("build_prefix_array", prefix, site, t, nullptr);
    out.reserve(out.size() + site.size());
    appendPartition(prefix, site, codes, out);
}

void PBWT::build_prefix_array_compression(std::vector<int>& prefix, std::vector<int>& site, int t,
                                          std::vector<int>& out, int**& buckets, int*& sorted,
                                          int*& counts) {
    const int codes = checkColumn("build_prefix_array_compression", prefix, site, t, nullptr);
    std::unique_ptr<int[]> column(new int[site.size()]);
    out.reserve(out.size() + site.size());
    const std::size_t base = out.size();
    appendPartition(prefix, site, codes, out);
    for (std::size_t p = 0; p < site.size(); ++p) column[p] = site[out[base + p]];
    sorted = column.release();
    buckets = nullptr;
    counts = nullptr;
}

// The divergence value beside the haplotype at position i is the largest of
// 0 and the divergence values from the position after the previous one with
// its code (from 0 for the first) up to i: read off a stack of positions
// whose values fall from bottom to top, so the work does not grow with t.
void PBWT::build_prefix_divergence_array(std::vector<int>& prefix, std::vector<int>& divergence,
                                         std::vector<int>& site, int t, int,
                                         std::vector<int>& out_prefix,
                                         std::vector<int>& out_divergence) {
    const int codes = checkColumn("build_prefix_divergence_array", prefix, site, t, &divergence);
    const std::size_t M = site.size();
    std::vector<int> place = codeOffsets(prefix, site, codes);
    std::vector<int> previous(static_cast<std::size_t>(codes), -1);
    std::vector<int> stack;
    stack.reserve(M);
    out_prefix.reserve(out_prefix.size() + M);
    out_divergence.reserve(out_divergence.size() + M);
    const std::size_t prefixBase = out_prefix.size();
    const std::size_t divergenceBase = out_divergence.size();
    out_prefix.resize(prefixBase + M);
    out_divergence.resize(divergenceBase + M);
    for (std::size_t i = 0; i < M; ++i) {
        const int value = divergence[i];
        while (!stack.empty() && divergence[static_cast<std::size_t>(stack.back())] <= value) {
            stack.pop_back();
        }
        stack.push_back(static_cast<int>(i));
        const int h = prefix[i];
        const int code = site[h];
        const int from = previous[code] + 1;
        previous[code] = static_cast<int>(i);
        const int holder = *std::lower_bound(stack.begin(), stack.end(), from);
        const std::size_t entry = static_cast<std::size_t>(place[code]++);
        out_prefix[prefixBase + entry] = h;
        out_divergence[divergenceBase + entry] =
            std::max(0, divergence[static_cast<std::size_t>(holder)]);
    }
}

#ifndef CORVAN_NO_MAIN

// ---------------------------------------------------------------- command line

namespace {

const char kUsage[] =
    "usage: corvan [-s] -i path [-t alleles] [-m haplotypes] [-n sites] [-l length]\n";

const char kHelp[] =
    "usage: corvan [-s] -i path [-t alleles] [-m haplotypes] [-n sites] [-l length]\n"
    "  -i path        the panel: MaCS output, plain or gzip; - reads standard input\n"
    "  -l length      report every match of at least this many sites (needed without -s)\n"
    "  -s             report each haplotype's set-maximal matches instead\n"
    "  -t alleles     alleles per site, codes 0 to t-1 (default: from the input)\n"
    "  -m haplotypes  haplotypes in the panel (default: the first site's field length)\n"
    "  -n sites       sites in the panel (default: all the sites of the input)\n";

// A numeric option as the command line left it: the last occurrence wins.
struct NumberOption {
    char letter;
    const char* meaning;
    bool given = false;
    const char* text = nullptr;
    long value = 0;
    bool outOfRange = false;

    void set(const char* argument) {
        given = true;
        text = argument;
        errno = 0;
        value = std::strtol(argument, nullptr, 10);
        outOfRange = errno == ERANGE || value < INT_MIN || value > INT_MAX;
    }
    int number() const { return static_cast<int>(value); }
};

struct Options {
    bool setMax = false;
    const char* input = nullptr;
    NumberOption t{'t', "the number of alleles per site"};
    NumberOption m{'m', "the number of haplotypes"};
    NumberOption n{'n', "the number of sites"};
    NumberOption l{'l', "the minimum match length in sites"};
};

// Reads the options; on a bad one prints its message and returns false.
bool parseOptions(int argc, char** argv, Options& options) {
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "sl:t:m:n:i:")) != -1) {
        switch (c) {
            case 's': options.setMax = true; break;
            case 'i': options.input = optarg; break;
            case 't': options.t.set(optarg); break;
            case 'm': options.m.set(optarg); break;
            case 'n': options.n.set(optarg); break;
            case 'l': options.l.set(optarg); break;
            default: {
                // The byte's value: a byte above 127 must not reach isprint
                // as a negative char.
                const int letter = static_cast<unsigned char>(optopt);
                if (letter == 'i') {
                    std::fprintf(stderr, "Option -i requires an argument.\n");
                } else if (std::isprint(letter)) {
                    std::fprintf(stderr, "Unknown option `-%c'.\n", letter);
                } else {
                    std::fprintf(stderr, "Unknown option character `\\x%x'.\n", letter);
                }
                return false;
            }
        }
    }
    return true;
}

void complain(const std::string& message) { std::fprintf(stderr, "corvan: %s\n", message.c_str()); }

bool checkRange(const NumberOption& option, bool mayBeNegative) {
    if (!option.given) return true;
    if (option.outOfRange) {
        complain(std::string("the value of -") + option.letter + " is outside " +
                 std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ": " + option.text);
        return false;
    }
    if (!mayBeNegative && option.value < 0) {
        complain(std::string("-") + option.letter + " must not be negative: " + option.text);
        return false;
    }
    return true;
}

// Checks what the chosen mode needs of the options. -t, -m and -n may be
// left out: the search takes them from the input.
bool checkOptions(const Options& options) {
    if (!options.input) {
        complain("missing -i: give the path of the input panel");
        return false;
    }
    const bool longMode = !options.setMax;
    if (longMode && !options.l.given) {
        complain(
            "missing -l: give the minimum match length in sites, or -s for the set-maximal "
            "matches");
        std::fputs(kUsage, stderr);
        return false;
    }
    return checkRange(options.t, false) && checkRange(options.m, false) &&
           checkRange(options.n, true) && (!longMode || checkRange(options.l, true));
}

// Opens the panel file for the search; says why when it cannot.
bool openPanel(const char* path, std::ifstream& file) {
    file.open(path);
    if (!file.is_open()) {
        complain(std::string("cannot open ") + path + ": " + std::strerror(errno));
        return false;
    }
    struct stat status;
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
        complain(std::string("cannot open ") + path + ": " + std::strerror(EISDIR));
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    if (argc <= 1) {
        std::fputs(kHelp, stderr);
        return 1;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) return 1;
    if (!checkOptions(options)) return 1;

    // "-" is standard input; a file of that name is given as ./-.
    const bool fromStdin = std::strcmp(options.input, "-") == 0;
    std::ifstream file;
    if (!fromStdin && !openPanel(options.input, file)) return 1;
    const std::string name = fromStdin ? "standard input" : options.input;
    ByteSource source(fromStdin ? *std::cin.rdbuf() : *file.rdbuf(), name,
                      fromStdin ? stdin : nullptr);
    if (options.setMax) std::cout << "Compute set max matches...\n";

    Dimensions dims;
    dims.t = options.t.number();
    dims.M = options.m.number();
    dims.N = options.n.number();
    dims.tGiven = options.t.given;
    dims.mGiven = options.m.given;
    dims.nGiven = options.n.given;
    MatchWriter out(*std::cout.rdbuf());
    Progress progress(isatty(STDERR_FILENO) == 1, dims);
    int exitStatus = 0;
    try {
        const Mode mode = options.setMax ? Mode::setMaxMatches : Mode::longMatches;
        const SearchResult result = search(mode, source, dims, options.l.number(), out, &progress);
        progress.clear();
        if (result.cutLine > 0) {
            complain("warning: the last line of " + name + " (line " +
                     std::to_string(result.cutLine) +
                     ") has no line feed and was not read: is the file complete?");
        }
        if (dims.nGiven && result.sites < dims.N) {
            complain("warning: " + name + " holds " + std::to_string(result.sites) +
                     " sites, fewer than the " + std::to_string(dims.N) +
                     " of -n: matches that reach the end of the input were not reported");
        }
    } catch (const InputError& e) {
        progress.clear();
        complain(e.what());
        exitStatus = 1;
    }
    out.flush();
    file.close();
    std::cout.flush();
    if (!std::cout) throw OutputError(errno);
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const OutputError& e) {
        // A closed pipe ends the run quietly, as if SIGPIPE had (it does
        // when it is not ignored).
        if (e.closedPipe) return 128 + SIGPIPE;
        complain(e.what());
    } catch (const OutOfMemory& e) {
        complain(e.what());
    } catch (const std::bad_alloc&) {
        complain("out of memory");
    }
    return 1;
}

#endif
