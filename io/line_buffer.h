// Whole lines formatted into a large buffer and handed to an output stream
// buffer in big pieces, for the writers of both programs.
#ifndef CORVAN_LINE_BUFFER_H
#define CORVAN_LINE_BUFFER_H

#include <cstddef>
#include <cstring>
#include <streambuf>
#include <vector>

namespace corvan {

// Bytes copied at a time by copyInBlocks.
constexpr std::size_t kCopyBlock = 16;

// Copies length bytes of text to p in blocks of kCopyBlock bytes, a move
// each instead of a call for the short texts of a line: text is read, and
// p written, up to the end of the last block. Returns the end at p.
inline char* copyInBlocks(char* p, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; i += kCopyBlock) std::memcpy(p + i, text + i, kCopyBlock);
    return p + length;
}

// A stream buffer that takes a LineBuffer's text over whole instead of
// copying it.
class PieceSink : public std::streambuf {
public:
    // Takes the first used bytes of text, and leaves in text a buffer for
    // the next piece, of any size.
    virtual void takePiece(std::vector<char>& text, std::size_t used) = 0;
};

// The buffer is handed over itself when the stream buffer is a PieceSink.
class LineBuffer {
public:
    explicit LineBuffer(std::streambuf& out) : out_(out), pieces_(dynamic_cast<PieceSink*>(&out)) {}
    // Room for n bytes at the end; flushes (or grows, for one huge line)
    // first when there is not.
    char* reserve(std::size_t n) {
        if (buf_.size() - used_ < n) makeRoom(n);
        return buf_.data() + used_;
    }
    // The end of the room: a writer of many short lines fills it up to
    // there between one reserve and the next.
    char* roomEnd() { return buf_.data() + buf_.size(); }
    void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }
    // Throws OutputError when the stream buffer does not take everything.
    void flush();

    // The buffer's size, but for one huge line.
    static constexpr std::size_t kBytes = std::size_t(1) << 18;

private:
    void makeRoom(std::size_t n);

    std::streambuf& out_;
    PieceSink* pieces_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

}  // namespace corvan

#endif
