// MATCH lines, "MATCH\tA\tB\tS\tE\n", formatted into a large buffer and
// handed to an output stream buffer in big pieces.
#ifndef CORVAN_MATCH_WRITER_H
#define CORVAN_MATCH_WRITER_H

#include <cstddef>
#include <memory>
#include <streambuf>

#include "sweep.h"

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
    // One number of a line with the text around it ("MATCH\tA\t", "\tS",
    // "\tE\n"), formatted again only when the number changes and copied
    // whole, in a fixed size that may write past the line's end.
    // Consecutive lines mostly share their first field (one haplotype
    // against its partners) and their last (the site before the current
    // one), and often the start.
    class Field {
    public:
        Field(const char* before, const char* after);
        inline char* put(char* p, int value);
        static constexpr std::size_t kSize = 24;

    private:
        void format(int value);

        const char* before_;
        const char* after_;
        std::size_t beforeLength_;
        std::size_t afterLength_;
        char text_[kSize];
        std::size_t length_ = 0;
        int value_ = 0;
    };

    static constexpr std::size_t kSize = std::size_t(1) << 18;
    static constexpr std::size_t kLongestLine = 3 * Field::kSize + 12;

    std::streambuf& out_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    long long lines_ = 0;
    Field head_;
    Field start_;
    Field tail_;
};

}  // namespace corvan

#endif
