#include "match_writer.h"

#include <cstring>

#include "number_text.h"

namespace corvan {

void MatchWriter::Repeated::setHead(int a) {
    std::memcpy(head, "MATCH\t", 6);
    char* end = formatInt(head + 6, a);
    *end++ = '\t';
    headLength = static_cast<std::size_t>(end - head);
    headValue = a;
}

void MatchWriter::Repeated::setStart(int s) {
    start[0] = '\t';
    startLength = static_cast<std::size_t>(formatInt(start + 1, s) - start);
    startValue = s;
}

void MatchWriter::Repeated::setTail(int e) {
    tail[0] = '\t';
    char* end = formatInt(tail + 1, e);
    *end++ = '\n';
    tailLength = static_cast<std::size_t>(end - tail);
    tailValue = e;
}

MatchWriter::MatchWriter(LineBuffer& out) : out_(out) {
    repeated_.setHead(0);
    repeated_.setStart(0);
    repeated_.setTail(0);
}

// The write position, the end of the room and the repeated texts are
// locals for the whole batch: the text stores could otherwise be taken to
// change the writer's members, which would then be read again for every
// line.
void MatchWriter::take(const Match* matches, int count) {
    if (count == 0) return;
    char* p = out_.reserve(kLongestLine);
    char* full = out_.roomEnd() - kLongestLine;
    Repeated r = repeated_;
    for (const Match* m = matches; m != matches + count; ++m) {
        if (p > full) {
            out_.commit(p);
            p = out_.reserve(kLongestLine);
            full = out_.roomEnd() - kLongestLine;
        }
        if (m->a != r.headValue) r.setHead(m->a);
        if (m->start != r.startValue) r.setStart(m->start);
        if (m->end != r.tailValue) r.setTail(m->end);
        std::memcpy(p, r.head, sizeof r.head);
        p = formatInt(p + r.headLength, m->b);
        std::memcpy(p, r.start, sizeof r.start);
        p += r.startLength;
        std::memcpy(p, r.tail, sizeof r.tail);
        p += r.tailLength;
    }
    repeated_ = r;
    out_.commit(p);
    lines_ += count;
}

}  // namespace corvan
