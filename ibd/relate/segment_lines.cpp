#include "segment_lines.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "errors.h"

namespace corvan {

namespace {

constexpr int kFields = 8;
const char kLayout[] = "sample1 hap1 sample2 hap2 chrom start end cM";
const char* const kFieldNames[kFields] = {"sample1", "hap1", "sample2", "hap2",
                                          "chrom",   "start", "end",   "cM"};

std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 40;
    return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
}

// A decimal integer of 1 to 10 digits that fits an int, or -1.
long long positionOf(std::string_view text) {
    if (text.empty() || text.size() > 10) return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= INT_MAX ? value : -1;
}

// A length in cM: digits with an optional fraction, as segment files write
// it, read here without strtod's cost; any other form that strtod takes
// whole (an exponent, a sign) goes to strtod. -1 for no number.
double lengthOf(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    double whole = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') whole = whole * 10 + (*p++ - '0');
    if (p > digits && p - digits <= 15) {
        if (p == end) return whole;
        if (*p == '.' && end - p <= 7) {
            static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
            long long fraction = 0;
            const char* const point = p++;
            while (p < end && *p >= '0' && *p <= '9') fraction = fraction * 10 + (*p++ - '0');
            if (p == end) return whole + static_cast<double>(fraction) / kScale[end - point - 1];
        }
    }
    char copy[64];
    if (text.empty() || text.size() >= sizeof copy) return -1;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    char* stop;
    errno = 0;
    const double value = std::strtod(copy, &stop);
    if (*stop != '\0' || errno == ERANGE || !(value >= 0) || value > 1e12) return -1;
    return value;
}

// Bit 7 of each byte of the eight at p that is a tab, the first byte the
// lowest (the word is loaded in the little-endian order of the machines
// built for). Exact, unlike the shorter test for a zero byte, whose borrows
// can mark a byte beyond one.
std::uint64_t tabBytes(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ (kOnes * '\t');  // a tab is a zero byte here
    const std::uint64_t low = kOnes * 0x7f;
    return ~(((x & low) + low) | x) & (kOnes * 0x80);
}

}  // namespace

SegmentLines::SegmentLines(const std::string& path) : buffer_(kReadChunk) {
    const bool fromStdin = path == "-";
    if (!fromStdin) {
        file_.open(path, std::ios::binary);
        if (!file_.is_open()) {
            throw InputError("cannot open " + path + ": " + std::strerror(errno));
        }
    }
    source_.reset(new ByteSource(fromStdin ? *std::cin.rdbuf() : *file_.rdbuf(),
                                 fromStdin ? "standard input" : path,
                                 fromStdin ? stdin : nullptr));
}

std::string SegmentLines::where() const { return lineRef(name(), lineNumber_); }

void SegmentLines::fail(const std::string& what) const { throw InputError(where() + what); }

// Moves the unread bytes to the front and reads more after them; the buffer
// doubles when a single line fills it. False at the end of the input.
bool SegmentLines::refill() {
    if (ended_) return false;
    const std::size_t kept = used_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
    pos_ = 0;
    used_ = kept;
    if (buffer_.size() - used_ < kReadChunk / 2) buffer_.resize(buffer_.size() * 2);
    const std::size_t got = source_->read(buffer_.data() + used_, buffer_.size() - used_);
    if (got == 0) {
        ended_ = true;
        return false;
    }
    used_ += got;
    return true;
}

bool SegmentLines::nextLine(const char*& begin, const char*& end, bool mayRead) {
    for (;;) {
        const char* const start = buffer_.data() + pos_;
        const void* nl = std::memchr(start, '\n', used_ - pos_);
        if (nl) {
            begin = start;
            end = static_cast<const char*>(nl);
            pos_ = static_cast<std::size_t>(end - buffer_.data()) + 1;
            ++lineNumber_;
            return true;
        }
        if (!mayRead) return false;
        if (!refill()) {
            lastLineCut_ = used_ > pos_;
            return false;
        }
    }
}

bool SegmentLines::next(SegmentLine& line) { return nextSegment(line, true); }

bool SegmentLines::nextInBuffer(SegmentLine& line) { return nextSegment(line, false); }

bool SegmentLines::nextSegment(SegmentLine& line, bool mayRead) {
    const char* begin;
    const char* end;
    do {
        if (!nextLine(begin, end, mayRead)) return false;
        if (end > begin && end[-1] == '\r') --end;
    } while (begin == end);
    parse(begin, end, line);
    return true;
}

void SegmentLines::parse(const char* begin, const char* end, SegmentLine& line) {
    // Where each field ends: left uninitialised, for clearing an array of
    // texts would cost more than finding them.
    const char* fieldEnd[kFields];
    int count = 0;
    const auto cut = [&](const char* tab) {
        if (count < kFields) fieldEnd[count] = tab;
        ++count;
    };
    // The tabs eight bytes at a time: fields are short, and a search call
    // for each would cost more than the line's other work.
    const char* p = begin;
    for (; p + 8 <= end; p += 8) {
        for (std::uint64_t tabs = tabBytes(p); tabs; tabs &= tabs - 1) {
            cut(p + __builtin_ctzll(tabs) / 8);
        }
    }
    for (; p < end; ++p) {
        if (*p == '\t') cut(p);
    }
    cut(end);
    // A header line is told apart only once the line has failed: the check
    // stays off the path of every good line.
    const auto failHeader = [&] {
        if (std::string_view(begin, static_cast<std::size_t>(end - begin)).substr(0, 13) ==
            "sample1\thap1\t") {
            fail("a header line (corvan-ibd's table layout has one): corvan-relate reads the " +
                 std::string(kLayout) + " lines of the ibd layout (corvan-ibd --format ibd)");
        }
    };
    if (count != kFields) {
        failHeader();
        fail("a segment line has " + std::to_string(kFields) + " tab-separated fields (" + kLayout +
             "); this one has " + std::to_string(count));
    }
    const auto field = [&](int i) {
        const char* const from = i == 0 ? begin : fieldEnd[i - 1] + 1;
        return std::string_view(from, static_cast<std::size_t>(fieldEnd[i] - from));
    };
    for (int i : {0, 2, 4}) {
        if (field(i).empty()) fail(std::string(kFieldNames[i]) + " is empty");
    }
    int* const haps[] = {&line.hap1, &line.hap2};
    for (int i : {1, 3}) {
        const std::string_view h = field(i);
        if (h.size() != 1 || (h[0] != '1' && h[0] != '2')) {
            failHeader();
            fail(std::string(kFieldNames[i]) + " is '" + shown(h) + "': a haplotype is 1 or 2");
        }
        *haps[i / 2] = h[0] - '0';
    }
    const long long start = positionOf(field(5));
    const long long stop = positionOf(field(6));
    for (int i : {5, 6}) {
        if ((i == 5 ? start : stop) < 0) {
            fail(std::string(kFieldNames[i]) + " '" + shown(field(i)) +
                 "' is not a base-pair position (a whole number from 0 to 2147483647)");
        }
    }
    if (stop < start) {
        fail("end " + std::string(field(6)) + " is before start " + std::string(field(5)));
    }
    const double cM = lengthOf(field(7));
    if (cM < 0) fail("cM '" + shown(field(7)) + "' is not a length in cM");
    line.sample1 = field(0);
    line.sample2 = field(2);
    line.chrom = field(4);
    line.start = static_cast<int>(start);
    line.end = static_cast<int>(stop);
    line.cM = cM;
}

}  // namespace corvan
