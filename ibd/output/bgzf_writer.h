// BGZF output, compressed on several threads when asked.
//
// The text is cut into blocks as htslib's own writer cuts it (BGZF_BLOCK_SIZE
// bytes each, the last one shorter, then the empty end-of-file block), and
// each block is compressed by htslib's bgzf_compress at the default level:
// the file is the one htslib's writer makes, byte for byte, for any number
// of threads. The threads take jobs of several blocks, so that they hand work
// over a few times per megabyte instead of once per 64 KB block; the thread
// that finishes the oldest job writes the jobs done, in order, to the file.
//
// Memory: twice the threads jobs in flight, each of kBlocksPerJob blocks of
// text (512 KB) and room for as many compressed, of which only the pages
// that the compressed bytes take are touched.
#ifndef CORVAN_BGZF_WRITER_H
#define CORVAN_BGZF_WRITER_H

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace corvan {

class BgzfWriter : public std::streambuf {
public:
    static constexpr int kBlocksPerJob = 8;

    // Writes to the open descriptor fd, which it closes; name is the
    // output's in messages. threads > 1 compresses on that many threads.
    BgzfWriter(int fd, std::string name, int threads);
    // Without close(): stops the threads and closes the file as it is.
    ~BgzfWriter() override;
    BgzfWriter(const BgzfWriter&) = delete;
    BgzfWriter& operator=(const BgzfWriter&) = delete;

    // Writes what is left and the end-of-file block, and closes the file.
    // Throws OutputError, as the writes do, and OutOfMemory.
    void close();

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    struct Job {
        enum class State { free, waiting, compressing, done };
        State state = State::free;
        std::vector<char> text;
        std::unique_ptr<char[]> packed;
        std::size_t packedBytes = 0;
    };

    void submit();
    void reserveText();
    std::size_t compressBlock(char* into, const char* text, std::size_t length);
    void compress(Job& job);
    void work();
    void writeDone(std::unique_lock<std::mutex>& lock);
    void writeOut(const char* bytes, std::size_t size);
    void compressOrFail(Job& job);
    void fail(int error);
    void failOutOfMemory();
    bool failed() const { return error_ != 0 || memoryRanOut_; }
    void throwIfFailed();
    void stop();

    int fd_;
    const std::string name_;
    const std::exception_ptr outOfMemory_;  // made ahead, as OutOfMemory says
    std::vector<char> text_;  // the job being filled

    // With threads: the ring of jobs, numbered in file order.
    std::vector<Job> jobs_;
    std::mutex mutex_;
    std::condition_variable toWorkers_;  // a job to compress, or the end
    std::condition_variable room_;       // a job written, or a failure
    long long submitted_ = 0;
    long long taken_ = 0;
    long long written_ = 0;
    bool writing_ = false;  // a thread writes the jobs done
    bool stop_ = false;
    // The first failure: a write's errno, or memory running out compressing.
    int error_ = 0;
    bool memoryRanOut_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace corvan

#endif
