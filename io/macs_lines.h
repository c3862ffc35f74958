// The lines of a MaCS panel, cut from the input bytes as they stream by: the
// site lines with their haplotype field, and what MaCS's own header and
// closing lines say about the panel.
//
// A line is the bytes before a line feed; a last line without one is not
// read, like any line the input ends inside. A site line is a line whose
// first tab-separated field is exactly "SITE:"; its fifth field holds one
// allele character per haplotype, and its third the site's position in
// [0, 1).
#ifndef CORVAN_MACS_LINES_H
#define CORVAN_MACS_LINES_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"

namespace corvan {

// MaCS writes the allele of code c as the byte '0' + c; the codes run up to
// byte 127.
constexpr int kMacsCodes = 128 - '0';

// The codes of n allele bytes, written to codes (which may be bytes
// itself): a byte below '0' wraps to a code of 128 or more, which no allele
// has. Returns the highest code, or -1 when n is 0.
int decodeAlleles(const unsigned char* bytes, unsigned char* codes, std::size_t n);

// What a program says of a site line with fewer than five fields, of a
// last line that the input ends inside (a site line, or another), and of a
// MaCS panel that lacks its closing TOTAL_SITES: line or whose line
// disagrees with the sites read, each followed by what the program adds.
std::string fewFieldsMessage(int fields);
std::string cutSiteMessage(const std::string& name, long long line);
std::string cutLineWarning(const std::string& name, long long line);
std::string noTotalSitesWarning(const std::string& name);
std::string totalSitesMessage(const std::string& name, long long sites, long long totalSites);

// One site line as read: its haplotype field (at most a given number of its
// bytes are kept), the field's full length and what was wrong with the line.
struct SiteLine {
    std::vector<unsigned char> field;  // the allele bytes as read, then their codes
    long long line = 0;      // 1-based line number in the input
    long long length = 0;    // bytes in the haplotype field, kept or not
    unsigned char last = 0;  // the field's last byte, when it has one
    int fields = 0;          // fields seen, when fewer than five
    int highestCode = -1;    // the largest code the line wrote; -1 for none
    // The third field's text, when the reader keeps positions (empty when
    // the line has no third field); at most kPositionText bytes are kept.
    std::string position;
};

constexpr std::size_t kPositionText = 64;

// Streaming: no line has to fit in memory, and a haplotype field is copied
// straight from the read buffer.
class SiteReader {
public:
    // keepPositions: copy each site line's third field into its position.
    explicit SiteReader(ByteSource& source, bool keepPositions = false);

    // Reads on to the next site line and keeps up to capacity bytes of its
    // haplotype field; false once the input has ended. With giveUpPast of 0
    // or more, a haplotype field longer than that is read no further: the
    // site comes back with a length above giveUpPast, and the reader cannot
    // go on.
    bool nextSite(SiteLine& site, std::size_t capacity, long long giveUpPast = -1);

    long long bytesRead() const { return bytesRead_; }
    // The number of a last line that the input ended inside, before its line
    // feed, and that was therefore not read; 0 if there was none.
    long long cutLine() const { return cutLine_; }
    // Whether that line is, or begins like, a site line.
    bool cutInsideSite() const { return cutInsideSite_; }

    // The start of the input's first line (up to kHeadText bytes), for
    // telling what a file holds; empty when the input is empty or starts
    // with a site line.
    const std::string& head() const { return head_; }
    // Whether the input starts with MaCS's "COMMAND:" line.
    bool hasCommandLine() const { return head_.compare(0, 8, "COMMAND:") == 0; }
    // The value of MaCS's closing "TOTAL_SITES:" line; -1 when none was read.
    long long totalSites() const { return totalSites_; }

    static constexpr std::size_t kHeadText = 4096;

private:
    enum class Start { site, other, end };
    enum class Line { site, other, cut };

    bool refill();
    int byteAt(std::size_t i);
    Line readLine(SiteLine& site, std::size_t capacity);
    Line readOtherLine();
    Line completeSite();
    Start firstField();
    bool startsWith(const char* text);
    int skipField(long long& length, std::string* keep);
    bool skipLine();
    int copyField(SiteLine& site, std::size_t capacity);

    ByteSource& source_;
    bool keepPositions_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    long long line_ = 0;
    long long bytesRead_ = 0;
    long long cutLine_ = 0;
    bool cutInsideSite_ = false;
    long long giveUpPast_ = -1;
    std::string head_;
    long long totalSites_ = -1;
};

}  // namespace corvan

#endif
