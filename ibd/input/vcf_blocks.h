// The records of a VCF text parsed on several threads and handed out in file
// order. The threads take turns to read the next block of the input: text,
// or for a bgzipped file its compressed blocks, which the thread then
// inflates on its own, and parses the lines that the block holds whole with
// its own copy of a RecordDecoder that has decoded the file's first record.
// A line that runs over the end of a block is finished by the next block
// with a line end, which takes over its start in file order.
//
// Memory: at most four blocks per thread in flight, each of about the block
// bytes of text (64 KB more when bgzipped), its compressed bytes, the line
// that it finishes and the codes of its records: a bit per haplotype where a
// record's codes are all 0 or 1, as the sweep's ranges keep them, else a
// byte, no more bytes than their text either way.
#ifndef CORVAN_VCF_BLOCKS_H
#define CORVAN_VCF_BLOCKS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "deflate_decoder.h"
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
        // M bytes, or a row of bits (RangeCodes's layout).
        const unsigned char* codes;
        bool bits;
        // Whether chrom is that of the record before, which the caller
        // then need not compare.
        bool sameChrom;
    };
    enum class Got { record, end, damaged };

    // The blocks in flight per thread. The caller takes them in file order,
    // so a thread that the machine stops for a while, inflating the oldest
    // block, holds up all of them; room for more blocks keeps the other
    // threads at work meanwhile. With four instead of two, 200,000
    // haplotypes took 0.84-0.93 of the wall time on 4 and 12 threads.
    static constexpr std::size_t kBlocksPerThread = 4;

    // Reads the text of file (plain or compressed), whose bytes come from
    // raw, on threads threads, from where the reading of decoder's first
    // record left it.
    VcfTextBlocks(htsFile* file, hFILE* raw, const RecordDecoder& decoder, int threads,
                  std::size_t blockBytes);
    ~VcfTextBlocks();
    VcfTextBlocks(const VcfTextBlocks&) = delete;
    VcfTextBlocks& operator=(const VcfTextBlocks&) = delete;

    // The next record in file order, valid until the next call; the end of
    // the input (after which it keeps no memory), or a read error after the
    // last record. Rethrows the error of a faulty record when it is the
    // next.
    Got next(Record& record);

    long long bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
    // Whether the damage that next reports is the end of a bgzipped input
    // without BGZF's end-of-file block, the empty bgzip block that ends it.
    bool missingEofBlock() const { return missingEofBlock_; }

private:
    struct Block;
    struct Parser;
    enum class Ending { more, end, damaged };

    void work(Parser& parser);
    void read(Block& block);
    void readText(Block& block);
    void readMembers(Block& block);
    void inflateMembers(Block& block, DeflateDecoder& inflater);
    static void findLineEnds(Block& block);
    void takeOverLines(std::unique_lock<std::mutex>& lock);
    void takeOverLine(Block& block);
    void finishIfReady(std::unique_lock<std::mutex>& lock, Block& block, Parser& parser);
    void parseOwnLines(Block& block, Parser& parser) const;
    void parseFirstLine(Block& block, Parser& parser) const;
    bool parseLine(Block& block, char* line, std::size_t length, bool lineFeed, Parser& parser,
                   std::size_t place) const;
    bool keepCodes(Block& block, const unsigned char* codes) const;
    void release(Block& block);
    bool nextBlockFree() const;
    Got end();
    void stop();

    htsFile* file_;
    hFILE* raw_;
    // Whether the text comes through htslib's reader: plain or gzip text,
    // and what follows the bgzip blocks of a bgzipped file (read past
    // htslib and inflated here until then). Only the thread whose turn it
    // is to read touches it.
    bool streamed_;
    const std::size_t blockBytes_;
    const int M_;
    // Whether the last bgzip block read is an empty one; and whether the
    // input ended after another. Only the thread whose turn it is to read
    // touches them.
    bool lastMemberEmpty_ = false;
    bool missingEofBlock_ = false;
    std::atomic<long long> bytesRead_{0};
    std::vector<Block> blocks_;  // none once the input has ended
    // The text that htslib had inflated but not yet handed out when the
    // threads took over: the start of the first block.
    std::string leftover_;

    std::mutex mutex_;
    std::condition_variable turn_;   // for the threads: a turn to read
    std::condition_variable ready_;  // for the caller: a block parsed
    bool stop_ = false;
    bool reading_ = false;     // a thread reads the next block
    bool inputEnded_ = false;  // the last block has been read
    long long nextRead_ = 0;   // the block numbers, in file order
    long long nextUse_ = 0;
    // The start of the line that block nextLine_ finishes: the text after
    // the last line end of the blocks before; a thread is taking over.
    std::string unfinished_;
    long long nextLine_ = 0;
    bool takingOver_ = false;
    // Blocks taken over after their own lines were parsed: their first
    // lines, in file order, for any thread.
    std::vector<Block*> firstLinesDue_;

    Block* current_ = nullptr;  // the block being handed out
    std::size_t index_ = 0;     // its next record
    // One per thread.
    std::vector<std::unique_ptr<Parser>> parsers_;
    std::vector<std::thread> threads_;
};

}  // namespace corvan

#endif
