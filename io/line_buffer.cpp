#include "line_buffer.h"

#include <algorithm>
#include <cerrno>

#include "errors.h"

namespace corvan {

void LineBuffer::makeRoom(std::size_t n) {
    flush();
    // Made at the first line, so that a writer without lines costs nothing;
    // grown for one huge line. A PieceSink may hand back a buffer of any
    // size.
    const std::size_t size = std::max(n, kBytes);
    if (buf_.size() < size) buf_.resize(size);
}

void LineBuffer::flush() {
    if (used_ == 0) return;
    const std::size_t used = used_;
    used_ = 0;
    if (pieces_) {
        pieces_->takePiece(buf_, used);
        return;
    }
    const std::streamsize n = static_cast<std::streamsize>(used);
    if (out_.sputn(buf_.data(), n) != n) throw OutputError(errno);
}

}  // namespace corvan
