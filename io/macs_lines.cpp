#include "macs_lines.h"

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace corvan {

SiteReader::SiteReader(ByteSource& source, bool keepPositions)
    : source_(source), keepPositions_(keepPositions), buf_(new char[kReadChunk]) {}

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
// length and keeping the first of them in keep, when given; returns the
// delimiter, or -1 when the input ends first.
int SiteReader::skipField(long long& length, std::string* keep) {
    for (;;) {
        for (; pos_ < end_; ++pos_, ++length) {
            const char c = buf_[pos_];
            if (c == '\t' || c == '\n') {
                ++pos_;
                return c;
            }
            if (keep && keep->size() < kPositionText) keep->push_back(c);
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

namespace {

constexpr int kGaveUp = -2;

const char* findTabOrNewline(const char* p, const char* end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* lim = nl ? static_cast<const char*>(nl) : end;
    const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(lim - p));
    return tab ? static_cast<const char*>(tab) : lim;
}

}  // namespace

// Copies the haplotype field (up to capacity bytes) and consumes it with its
// delimiter; returns the delimiter, -1 when the input ends first, or kGaveUp
// when the field grew longer than giveUpPast_.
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
            if (giveUpPast_ >= 0 && site.length > giveUpPast_) return kGaveUp;
        }
        if (stop != end) {
            ++pos_;
            return *stop;
        }
        if (!refill()) return -1;
    }
}

bool SiteReader::nextSite(SiteLine& site, std::size_t capacity, long long giveUpPast) {
    giveUpPast_ = giveUpPast;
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

// Whether the unread input starts with text, consuming nothing.
bool SiteReader::startsWith(const char* text) {
    for (std::size_t i = 0; text[i]; ++i) {
        if (byteAt(i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
}

// A line that is not a site line. The first line is kept in part, to tell
// what the input holds, and MaCS's closing count of sites is read.
SiteReader::Line SiteReader::readOtherLine() {
    if (line_ == 1) {
        for (int b; head_.size() < kHeadText && (b = byteAt(0)) >= 0 && b != '\n'; ++pos_) {
            head_.push_back(static_cast<char>(b));
        }
    } else if (startsWith("TOTAL_SITES:\t")) {
        pos_ += 13;
        long long count = 0;
        int b;
        for (; (b = byteAt(0)) >= '0' && b <= '9' && count < (1LL << 40); ++pos_) {
            count = 10 * count + (b - '0');
        }
        totalSites_ = count;
    }
    return skipLine() ? Line::other : Line::cut;
}

// Reads the line at pos_, which has at least one byte.
SiteReader::Line SiteReader::readLine(SiteLine& site, std::size_t capacity) {
    const Start start = firstField();
    if (start == Start::end) {
        // The input ends inside a first field that begins like "SITE:".
        cutInsideSite_ = true;
        return Line::cut;
    }
    if (start == Start::other) return readOtherLine();
    cutInsideSite_ = true;  // until the line is read to its end
    site.field.clear();
    site.position.clear();
    site.line = line_;
    site.length = 0;
    site.fields = 1;
    pos_ += 5;
    if (buf_[pos_++] == '\n') return completeSite();
    // Fields 2 to 4 are not read, but for the position in the third. A line
    // that ends inside them, or right after the fourth tab, has fewer than
    // five fields; an empty piece at the end of a line is no field.
    for (int field = 2; field <= 4; ++field) {
        long long length = 0;
        std::string* keep = field == 3 && keepPositions_ ? &site.position : nullptr;
        const int delimiter = skipField(length, keep);
        if (delimiter < 0) return Line::cut;
        if (delimiter == '\n') {
            site.fields = length > 0 ? field : field - 1;
            return completeSite();
        }
        site.fields = field;
    }
    const int next = byteAt(0);
    if (next < 0) return Line::cut;
    if (next == '\n') {
        ++pos_;
        return completeSite();
    }
    site.fields = 5;
    const int delimiter = copyField(site, capacity);
    if (delimiter == kGaveUp) return Line::site;
    if (delimiter < 0) return Line::cut;
    if (delimiter == '\t' && !skipLine()) return Line::cut;
    return completeSite();
}

SiteReader::Line SiteReader::completeSite() {
    cutInsideSite_ = false;
    return Line::site;
}

int decodeAlleles(const unsigned char* bytes, unsigned char* codes, std::size_t n) {
    unsigned char highest = 0;
    for (std::size_t h = 0; h < n; ++h) {
        codes[h] = static_cast<unsigned char>(bytes[h] - '0');
        highest = std::max(highest, codes[h]);
    }
    return n > 0 ? highest : -1;
}

std::string fewFieldsMessage(int fields) {
    return "a site line needs five tab-separated fields, the haplotypes in the fifth; this one has " +
           std::to_string(fields);
}

std::string cutSiteMessage(const std::string& name, long long line) {
    return lineRef(name, line) +
           "the input ends inside this site line, before its line feed: the file is cut short";
}

std::string cutLineWarning(const std::string& name, long long line) {
    return "the last line of " + name + " (line " + std::to_string(line) +
           ") has no line feed and was not read: is the file complete?";
}

std::string noTotalSitesWarning(const std::string& name) {
    return name + " lacks the TOTAL_SITES: line that MaCS writes at its end: is the file complete?";
}

std::string totalSitesMessage(const std::string& name, long long sites, long long totalSites) {
    return name + " holds " + std::to_string(sites) + " sites, but its TOTAL_SITES: line says " +
           std::to_string(totalSites);
}

}  // namespace corvan
