#include "bgzf_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "bgzf_block.h"
#include "errors.h"

namespace corvan {

namespace {

constexpr std::size_t kJobBytes =
    static_cast<std::size_t>(BgzfWriter::kBlocksPerJob) * kBgzfBlockText;

}  // namespace

// Without threads the pipeline compresses and writes each job as it is
// submitted, on the calling thread.
BgzfWriter::BgzfWriter(int fd, std::string name, int threads, int level)
    : fd_(fd),
      name_(std::move(name)),
      outOfMemory_(std::make_exception_ptr(OutOfMemory("out of memory: compressing " + name_))) {
    OrderedPipeline::Shape shape;
    shape.threadName = "corvan-bgzf";
    shape.workers = threads > 1 ? threads : 0;
    shape.slots = threads > 1 ? 2 * threads : 1;
    shape.steps = {
        {OrderedPipeline::Order::any,
         [this](const OrderedPipeline::Task& task) { compress(jobs_[static_cast<std::size_t>(task.slot)]); }},
        {OrderedPipeline::Order::inOrder, [this](const OrderedPipeline::Task& task) {
             const Job& job = jobs_[static_cast<std::size_t>(task.slot)];
             writeOut(job.packed.get(), job.packedBytes);
         }},
    };
    try {
        jobs_.reserve(static_cast<std::size_t>(shape.slots));
        for (int slot = 0; slot < shape.slots; ++slot) jobs_.emplace_back(level);
        reserveText();
        pipeline_.reset(new OrderedPipeline(std::move(shape)));
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

BgzfWriter::~BgzfWriter() {
    pipeline_.reset();
    if (fd_ >= 0) ::close(fd_);
}

std::streamsize BgzfWriter::xsputn(const char* s, std::streamsize n) {
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
        const std::size_t take = std::min(left, kJobBytes - text_.size());
        text_.insert(text_.end(), s, s + take);
        s += take;
        left -= take;
        if (text_.size() == kJobBytes) submit();
    }
    return n;
}

BgzfWriter::int_type BgzfWriter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

// Hands the text gathered so far to the pipeline; the next job's text goes
// into the buffer of a job already written. Throws the first error of the
// jobs before.
void BgzfWriter::submit() {
    Job& job = jobs_[static_cast<std::size_t>(pipeline_->claim())];
    job.text.swap(text_);
    text_.clear();
    pipeline_->submit();
    reserveText();
}

// Room for a job's text, so that filling it never allocates; a job's
// buffer is new until the ring has gone round once.
void BgzfWriter::reserveText() {
    try {
        text_.reserve(kJobBytes);
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(outOfMemory_);
    }
}

// Blocks of kBgzfBlockText bytes of text, the last one what is left. Memory running out fails the output, as a write
// would.
void BgzfWriter::compress(Job& job) const {
    try {
        // Allocated once, and not cleared: only the pages that the
        // compressed bytes take are ever touched.
        if (!job.packed) {
            job.packed.reset(new char[static_cast<std::size_t>(kBlocksPerJob) * kBgzfMaxBlock]);
        }
        job.packedBytes = 0;
        for (std::size_t at = 0; at < job.text.size(); at += kBgzfBlockText) {
            const std::size_t length = std::min(kBgzfBlockText, job.text.size() - at);
            job.packedBytes +=
                job.compressor.compress(job.text.data() + at, length, job.packed.get() + job.packedBytes);
        }
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(outOfMemory_);
    }
}

void BgzfWriter::writeOut(const char* bytes, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd_, bytes + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw OutputError(errno, name_);
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void BgzfWriter::close() {
    if (!text_.empty()) submit();
    pipeline_->finish();
    writeOut(kBgzfEnd, kBgzfEndBytes);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw OutputError(errno, name_);
}

}  // namespace corvan
