// Segment lines sorted by their start within each chromosome, so that tabix
// indexes a BGZF output (tabix -s5 -b6 -e7): a stream buffer in front of
// the output that holds the lines of a chromosome and writes them sorted
// once the first line of the next chromosome comes, or the end. The sweeps
// write a chromosome's lines together, in the order their segments end, on
// any number of threads; lines of one start go by their end, then in the
// order they came, so that the output is the same for every thread count.
//
// Memory: the text of one chromosome's lines, in blocks of 1 MB, and 16
// bytes per line.
#ifndef CORVAN_SORTED_LINES_H
#define CORVAN_SORTED_LINES_H

#include <cstdint>
#include <exception>
#include <streambuf>
#include <string>
#include <vector>

#include "line_buffer.h"

namespace corvan {

class SortedLines : public std::streambuf {
public:
    // The lines go to out; the first headerLines of them as they come.
    SortedLines(std::streambuf& out, int headerLines);

    // Writes the lines held, sorted, and any text after the last line
    // feed. Throws OutputError, and OutOfMemory, as the writes do, when the
    // lines do not fit.
    void finish();

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    // A line held: its start and end (the sixth and seventh columns), the
    // start in the high half, and where its text lies, the block in the
    // high half, so that the order of where is the order the lines came.
    struct Line {
        std::uint64_t key;
        std::uint64_t where;
    };

    std::size_t passHeader(const char* s, std::size_t n);
    void add(const char* s, std::size_t n);
    void openBlock(std::size_t room);
    void holdLines();
    const char* hold(const char* line, const char* end);
    void writeHeld();

    std::streambuf& out_;
    const std::exception_ptr outOfMemory_;  // made ahead, as OutOfMemory says
    int headerLeft_;
    // The text since the first line held; the last block ends with the
    // part of a line that has come so far.
    std::vector<std::vector<char>> blocks_;
    std::size_t held_ = 0;  // bytes of the last block in lines held
    // The lines held, in pages of kPageLines in the order they came: a
    // vector that doubled would hold them twice as it grows.
    std::vector<std::vector<Line>> pages_;
    std::string chrom_;  // of the lines held
    LineBuffer sorted_;
};

}  // namespace corvan

#endif
