// MATCH lines, "MATCH\tA\tB\tS\tE\n", formatted into a large buffer and
// handed to an output stream buffer in big pieces.
#ifndef CORVAN_MATCH_WRITER_H
#define CORVAN_MATCH_WRITER_H

#include <cstddef>
#include <memory>
#include <streambuf>

#include "match.h"

namespace corvan {

class MatchWriter : public MatchSink {
public:
    explicit MatchWriter(std::streambuf& out);

    // Formats the matches; throws OutputError when the stream buffer does
    // not take a full buffer.
    void take(const Match* matches, int count) override;
    // Hands everything formatted so far to the stream buffer.
    void flush();
    long long lines() const { return lines_; }

private:
    // Consecutive lines mostly share their first field (one haplotype
    // against its partners) and their last (the site before the current
    // one), and often the start, so the text of these is kept with the text
    // around it and copied whole while it repeats, in a fixed size that may
    // write past the line's end.
    struct Repeated {
        char head[24];  // "MATCH\tA\t"
        char start[16];  // "\tS"
        char tail[16];   // "\tE\n"
        std::size_t headLength, startLength, tailLength;
        int headValue, startValue, tailValue;

        void setHead(int a);
        void setStart(int s);
        void setTail(int e);
    };

    static constexpr std::size_t kSize = std::size_t(1) << 18;
    static constexpr std::size_t kLongestLine = 24 + 12 + 16 + 16;

    std::streambuf& out_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    long long lines_ = 0;
    Repeated repeated_;
};

}  // namespace corvan

#endif
