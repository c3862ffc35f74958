// The records of a VCF text parsed on several threads and handed out in file
// order: the decompressed text is read in blocks of whole lines, taking
// turns, by the same threads that parse them, each with its own copy of a
// RecordDecoder that has decoded the file's first record.
//
// Memory: at most twice the threads blocks in flight, each of
// max(block bytes, its longest line) of text and the codes of its records,
// which are no more bytes than their text.
#ifndef CORVAN_VCF_BLOCKS_H
#define CORVAN_VCF_BLOCKS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "record_decoder.h"

namespace corvan {

class VcfTextBlocks {
public:
    struct Record {
        const char* chrom;
        std::size_t chromLength;
        int position;
        int alleles;
        int missingReplaced;  // by this record
        const unsigned char* codes;
    };
    enum class Got { record, end, damaged };

    // Reads the text of file (plain or compressed), whose bytes come from
    // raw, on threads threads, from where the reading of decoder's first
    // record left it.
    VcfTextBlocks(htsFile* file, hFILE* raw, const RecordDecoder& decoder, int threads,
                  std::size_t blockBytes);
    ~VcfTextBlocks();
    VcfTextBlocks(const VcfTextBlocks&) = delete;
    VcfTextBlocks& operator=(const VcfTextBlocks&) = delete;

    // The next record in file order, valid until the next call; the end of
    // the input, or a read error after the last record. Rethrows the error
    // of a faulty record when it is the next.
    Got next(Record& record);

    long long bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

private:
    struct Block;
    enum class Ending { more, end, damaged };

    void work(RecordDecoder decoder);
    void fill(Block& block);
    void parse(Block& block, RecordDecoder& decoder) const;
    void release(Block& block);
    void stop();

    htsFile* file_;
    hFILE* raw_;
    const std::size_t blockBytes_;
    const std::size_t codesPerRecord_;
    std::atomic<long long> bytesRead_{0};
    std::vector<Block> blocks_;
    std::string carry_;  // the start of a line that the next block begins with

    std::mutex mutex_;
    std::condition_variable turn_;   // for the threads: a turn to read
    std::condition_variable ready_;  // for the caller: a block parsed
    bool stop_ = false;
    bool reading_ = false;     // a thread reads the next block
    bool inputEnded_ = false;  // the last block has been read
    long long nextRead_ = 0;   // the block numbers, in file order
    long long nextUse_ = 0;

    Block* current_ = nullptr;  // the block being handed out
    std::size_t index_ = 0;     // its next record
    std::vector<std::thread> threads_;
};

}  // namespace corvan

#endif
