#include "bgzf_writer.h"

#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <htslib/bgzf.h>

#include "errors.h"
#include "thread_start.h"

namespace corvan {

namespace {

constexpr std::size_t kJobBytes =
    static_cast<std::size_t>(BgzfWriter::kBlocksPerJob) * BGZF_BLOCK_SIZE;
// htslib's writer compresses at this level unless the mode names one.
constexpr int kDefaultLevel = -1;

}  // namespace

BgzfWriter::BgzfWriter(int fd, std::string name, int threads)
    : fd_(fd),
      name_(std::move(name)),
      outOfMemory_(std::make_exception_ptr(OutOfMemory("out of memory: compressing " + name_))),
      jobs_(threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1) {
    try {
        reserveText();
        if (threads > 1) {
            for (int t = 0; t < threads; ++t) startThread(threads_, &BgzfWriter::work, this);
        }
    } catch (...) {
        stop();
        ::close(fd_);
        throw;
    }
}

BgzfWriter::~BgzfWriter() {
    stop();
    if (fd_ >= 0) ::close(fd_);
}

void BgzfWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    toWorkers_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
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

// Hands the text gathered so far to a thread, or compresses and writes it
// here without threads; the next job's text goes into the buffer of a job
// already written.
void BgzfWriter::submit() {
    if (threads_.empty()) {
        Job& job = jobs_[0];
        job.text.swap(text_);
        compressOrFail(job);
        if (!memoryRanOut_) writeOut(job.packed.get(), job.packedBytes);
        throwIfFailed();
        text_.swap(job.text);
        text_.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    Job& job = jobs_[static_cast<std::size_t>(submitted_) % jobs_.size()];
    room_.wait(lock, [&]() { return failed() || job.state == Job::State::free; });
    throwIfFailed();
    job.text.swap(text_);
    text_.clear();
    job.state = Job::State::waiting;
    ++submitted_;
    toWorkers_.notify_one();
    lock.unlock();
    reserveText();
}

// Room for a job's text, so that filling it never allocates; a job's
// buffer is new until the ring has gone round once.
void BgzfWriter::reserveText() {
    try {
        text_.reserve(kJobBytes);
    } catch (const std::bad_alloc&) {
        failOutOfMemory();
        throwIfFailed();
    }
}

// One BGZF block of length bytes of text (at most BGZF_BLOCK_SIZE) at into,
// which has room for BGZF_MAX_BLOCK_SIZE; its size.
std::size_t BgzfWriter::compressBlock(char* into, const char* text, std::size_t length) {
    std::size_t size = BGZF_MAX_BLOCK_SIZE;
    if (bgzf_compress(into, &size, text, length, kDefaultLevel) == 0) return size;
    // The room always holds a block: only the compressor's memory can fail.
    failOutOfMemory();
    return 0;
}

// Memory running out on compressing fails the output, as a write would,
// on any number of threads.
void BgzfWriter::compressOrFail(Job& job) {
    try {
        compress(job);
    } catch (const std::bad_alloc&) {
        failOutOfMemory();
    }
}

// Each block as htslib's writer makes it: BGZF_BLOCK_SIZE bytes of text, the
// last one what is left.
void BgzfWriter::compress(Job& job) {
    // Allocated once, and not cleared: only the pages that the compressed
    // bytes take are ever touched, a tenth of the room for typical text.
    if (!job.packed) {
        job.packed.reset(new char[static_cast<std::size_t>(kBlocksPerJob) * BGZF_MAX_BLOCK_SIZE]);
    }
    job.packedBytes = 0;
    for (std::size_t at = 0; at < job.text.size(); at += BGZF_BLOCK_SIZE) {
        const std::size_t length = std::min<std::size_t>(BGZF_BLOCK_SIZE, job.text.size() - at);
        job.packedBytes +=
            compressBlock(job.packed.get() + job.packedBytes, job.text.data() + at, length);
    }
}

void BgzfWriter::work() {
    pthread_setname_np(pthread_self(), "corvan-bgzf");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        toWorkers_.wait(lock, [&]() { return stop_ || taken_ < submitted_; });
        if (stop_) return;
        Job& job = jobs_[static_cast<std::size_t>(taken_++) % jobs_.size()];
        job.state = Job::State::compressing;
        lock.unlock();
        compressOrFail(job);
        lock.lock();
        job.state = Job::State::done;
        writeDone(lock);
    }
}

// With the lock held: unless another thread is at it, writes the jobs done
// at the front of the file order, one after another.
void BgzfWriter::writeDone(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;
    writing_ = true;
    for (;;) {
        Job& job = jobs_[static_cast<std::size_t>(written_) % jobs_.size()];
        if (written_ == submitted_ || job.state != Job::State::done) break;
        const bool failedBefore = failed();
        lock.unlock();
        if (!failedBefore) writeOut(job.packed.get(), job.packedBytes);
        lock.lock();
        job.state = Job::State::free;
        ++written_;
        room_.notify_one();
    }
    writing_ = false;
}

void BgzfWriter::writeOut(const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd_, bytes + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void BgzfWriter::fail(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed()) error_ = error;
    room_.notify_all();
}

void BgzfWriter::failOutOfMemory() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed()) memoryRanOut_ = true;
    room_.notify_all();
}

void BgzfWriter::throwIfFailed() {
    if (memoryRanOut_) std::rethrow_exception(outOfMemory_);
    if (error_ != 0) throw OutputError(error_, name_);
}

void BgzfWriter::close() {
    if (!text_.empty()) submit();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&]() { return failed() || written_ == submitted_; });
    }
    stop();
    throwIfFailed();
    // The end-of-file block: an empty one.
    char end[BGZF_MAX_BLOCK_SIZE];
    writeOut(end, compressBlock(end, "", 0));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !failed()) error_ = errno;
    throwIfFailed();
}

}  // namespace corvan
