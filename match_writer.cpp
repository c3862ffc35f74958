/*
 * Builds each line from three cached fields and one number formatted afresh, and passes the buffer
 * on when it is nearly full or flush is called. The last lines reach the stream only through a
 * final flush.
 */
#include "match_writer.h"

#include <cerrno>
#include <cstring>

#include "errors.h"
#include "number_text.h"

namespace corvan {

MatchWriter::Field::Field(const char* before, const char* after)
    : before_(before),
      after_(after),
      beforeLength_(std::strlen(before)),
      afterLength_(std::strlen(after)) {
    // Makes text_ agree with the initial value_ of 0, as a first put of 0 formats nothing.
    format(0);
}

char* MatchWriter::Field::put(char* p, int value) {
    if (value != value_) format(value);
    // Copies all 24 bytes; what follows overwrites the excess from the returned end.
    std::memcpy(p, text_, sizeof text_);
    return p + length_;
}

void MatchWriter::Field::format(int value) {
    std::memcpy(text_, before_, beforeLength_);
    char* end = formatInt(text_ + beforeLength_, value);
    std::memcpy(end, after_, afterLength_);
    length_ = static_cast<std::size_t>(end + afterLength_ - text_);
    value_ = value;
}

MatchWriter::MatchWriter(std::streambuf& out)
    : out_(out), buf_(new char[kSize]), head_("MATCH\t", "\t"), start_("\t", ""), tail_("\t", "\n") {}

void MatchWriter::take(const Match* matches, int count) {
    for (const Match* m = matches; m != matches + count; ++m) {
        // Keeps 84 bytes free, which also covers the excess of the last field's copy.
        if (used_ > kSize - kLongestLine) flush();
        char* p = head_.put(buf_.get() + used_, m->a);
        p = formatInt(p, m->b);
        p = start_.put(p, m->start);
        p = tail_.put(p, m->end);
        used_ = static_cast<std::size_t>(p - buf_.get());
    }
    lines_ += count;
}

void MatchWriter::flush() {
    if (used_ == 0) return;
    const std::streamsize n = static_cast<std::streamsize>(used_);
    // Reset before the write, so a later flush does not send the bytes of a failed one again.
    used_ = 0;
    if (out_.sputn(buf_.get(), n) != n) throw OutputError(errno);
}

}  // namespace corvan
