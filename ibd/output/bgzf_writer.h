// BGZF output, compressed on several threads when asked.
//
// The text is cut into blocks as htslib's own writer cuts it (kBgzfBlockText
// bytes each, the last one shorter, then the empty end-of-file block), and
// each block is compressed by a BgzfCompressor (bgzf_block.h): the file holds
// the same bytes for any number of threads. The text goes through an ordered
// pipeline in jobs of several
// blocks, so that the threads hand work over a few times per megabyte
// instead of once per 64 KB block: compressed on any thread, written in
// order by whichever thread finds a job's turn come.
//
// Memory: twice the threads jobs in flight, each of kBlocksPerJob blocks of
// text (512 KB), room for as many compressed, of which only the pages that
// the compressed bytes take are touched, and its compressor's (at most
// 0.5 MB).
#ifndef CORVAN_BGZF_WRITER_H
#define CORVAN_BGZF_WRITER_H

#include <exception>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "bgzf_block.h"
#include "ordered_pipeline.h"

namespace corvan {

class BgzfWriter : public std::streambuf {
public:
    static constexpr int kBlocksPerJob = 8;

    // Writes to the open descriptor fd, which it closes; name is the
    // output's in messages. threads > 1 compresses on that many threads;
    // level is one of BgzfCompressor's.
    BgzfWriter(int fd, std::string name, int threads, int level);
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
        explicit Job(int level) : compressor(level) {}
        BgzfCompressor compressor;
        std::vector<char> text;
        std::unique_ptr<char[]> packed;
        std::size_t packedBytes = 0;
    };

    void submit();
    void reserveText();
    void compress(Job& job) const;
    void writeOut(const char* bytes, std::size_t size) const;

    int fd_;
    const std::string name_;
    const std::exception_ptr outOfMemory_;  // made ahead, as OutOfMemory says
    std::vector<char> text_;  // the job being filled
    std::vector<Job> jobs_;   // by the pipeline's slot
    std::unique_ptr<OrderedPipeline> pipeline_;
};

}  // namespace corvan

#endif
