// The lines of a segment file in hap-ibd's .ibd layout, plain or gzip/BGZF:
//   sample1 hap1 sample2 hap2 chrom start end cM
// tab-separated, one segment a line, read in large chunks and cut into
// fields in place, so that a line costs no allocation.
#ifndef CORVAN_SEGMENT_LINES_H
#define CORVAN_SEGMENT_LINES_H

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"

namespace corvan {

// One segment line, its texts pointing into the reader's buffer: valid until
// the next call of next() (not of nextInBuffer()).
struct SegmentLine {
    std::string_view sample1;
    int hap1 = 0;  // 1 or 2
    std::string_view sample2;
    int hap2 = 0;
    std::string_view chrom;
    int start = 0;  // the positions of the segment's first and last records
    int end = 0;
    double cM = 0;
};

class SegmentLines {
public:
    // Opens path, "-" for standard input. Throws InputError when it cannot be
    // opened.
    explicit SegmentLines(const std::string& path);
    SegmentLines(const SegmentLines&) = delete;
    SegmentLines& operator=(const SegmentLines&) = delete;

    // The next segment into line; false at the end of the input. Empty lines
    // are skipped, and a carriage return before a line feed is dropped.
    // Throws InputError naming the file and line for a line outside the
    // layout, and for a read error or damaged compressed data.
    bool next(SegmentLine& line);
    // The next segment into line when the buffer holds all of its line,
    // else false, the buffer unmoved: the texts of the lines read since the
    // last call of next() stay valid until the next one.
    bool nextInBuffer(SegmentLine& line);

    // What messages call the input, and "name:line: " of the line last read.
    const std::string& name() const { return source_->name(); }
    long long lineNumber() const { return lineNumber_; }
    std::string where() const;
    // Set at the end of the input when its last line had no line feed: that
    // line was not read.
    bool lastLineCut() const { return lastLineCut_; }

private:
    bool nextLine(const char*& begin, const char*& end, bool mayRead);
    bool nextSegment(SegmentLine& line, bool mayRead);
    bool refill();
    void parse(const char* begin, const char* end, SegmentLine& line);
    [[noreturn]] void fail(const std::string& what) const;

    std::ifstream file_;
    std::unique_ptr<ByteSource> source_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;   // the next unread byte
    std::size_t used_ = 0;  // the bytes of buffer_ that hold input
    bool ended_ = false;
    bool lastLineCut_ = false;
    long long lineNumber_ = 0;
};

}  // namespace corvan

#endif
