// MATCH lines, "MATCH\tA\tB\tS\tE\n", formatted into a line buffer.
#ifndef CORVAN_MATCH_WRITER_H
#define CORVAN_MATCH_WRITER_H

#include <cstddef>

#include "line_buffer.h"
#include "match.h"

namespace corvan {

class MatchWriter : public MatchSink {
public:
    // The lines go to out, which its owner flushes.
    explicit MatchWriter(LineBuffer& out);

    // Formats the matches; throws OutputError when the stream buffer does
    // not take a full buffer.
    void take(const Match* matches, int count) override;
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

    // The room a line takes, with the fixed-size copies past its end.
    static constexpr std::size_t kLongestLine = 24 + 12 + 16 + 16;

    LineBuffer& out_;
    long long lines_ = 0;
    Repeated repeated_;
};

}  // namespace corvan

#endif
