// The text of a VCF after its header, read past htslib: CompressedText for a
// compressed file, on one thread or several, and VcfTextBlocks, its records
// parsed on several threads.
//
// VcfTextBlocks reads the text in blocks through an ordered pipeline: the
// threads take turns to read the next block of the input (text, or for a
// bgzipped file its compressed blocks, which the thread then inflates on
// its own) and parse the lines that the block holds whole with their own
// copies of a RecordDecoder that has decoded the file's first record. A
// line that runs over the end of a block is finished by the next block
// with a line end, which takes over its start in file order and parses it.
//
// Memory: at most four blocks per thread in flight, each of about the block
// bytes of text (64 KB more when bgzipped), its compressed bytes, the line
// that it finishes and the codes of its records: a bit per haplotype where a
// record's codes are all 0 or 1, as the sweep's ranges keep them, else a
// byte, no more bytes than their text either way.
#ifndef CORVAN_VCF_BLOCKS_H
#define CORVAN_VCF_BLOCKS_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "deflate_decoder.h"
#include "ordered_pipeline.h"
#include "record_decoder.h"

namespace corvan {

// How a read of text stopped.
enum class Ending { more, end, damaged };

// The text of a compressed VCF after the header that htslib's reader has
// read: its bgzip blocks read here, whatever else (a plain gzip member and
// all after it, or damage) through htslib's reader, as it reads it on one
// thread. htslib's reader is never asked for more than its block at hand,
// whose end is where it would find damage: what comes before a damaged
// block is read whatever the way.
class CompressedText {
public:
    // Takes over from htslib's reader of file, whose bytes raw reads: the
    // rest of its block at hand goes into start.
    CompressedText(htsFile* file, hFILE* raw, std::string& start);

    // Whether what follows goes through htslib's reader.
    bool streamed() const { return streamed_; }
    // Appends whole bgzip blocks to compressed, and where each one ends to
    // ends, until their data comes to wanted bytes (their trailers tell):
    // more, unless the input ended or was found damaged. An end after
    // another block than BGZF's empty end-of-file block is damage: the file
    // was cut between two blocks. At a gzip member that is not a bgzip block
    // (or anything else), the text becomes streamed.
    Ending readBlocks(std::vector<unsigned char>& compressed, std::vector<std::size_t>& ends,
                      std::size_t wanted);
    // Up to room bytes of htslib's text at to, no further than its block at
    // hand: their number, 0 at the end, less on damage.
    ssize_t readStreamed(char* to, std::size_t room);
    // Inflates the bgzip block [member, end) to out, which has room for
    // kBgzipBlockData, checking its CRC-32 as htslib does (its length field
    // is only a hint): whether it was sound; length then its data's.
    static bool inflate(DeflateDecoder& inflater, const unsigned char* member,
                        const unsigned char* end, char* out, std::size_t& length);
    // Whether the damage that readBlocks found is the end of the input
    // without BGZF's end-of-file block.
    bool missingEofBlock() const { return missingEofBlock_; }

private:
    htsFile* file_;
    hFILE* raw_;
    bool streamed_;
    // Whether the last bgzip block read was empty, as the end-of-file
    // block is; at first, htslib's block at hand, which held the header.
    bool lastBlockEmpty_;
    bool missingEofBlock_ = false;
};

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
    // threads at work meanwhile.
    static constexpr std::size_t kBlocksPerThread = 4;

    // Reads the rest of file's text on threads threads, from where the
    // reading of decoder's first record left it: start, then raw (plain
    // text), or text (compressed, null otherwise).
    VcfTextBlocks(htsFile* file, hFILE* raw, CompressedText* text, std::string start,
                  const RecordDecoder& decoder, int threads, std::size_t blockBytes);
    ~VcfTextBlocks();
    VcfTextBlocks(const VcfTextBlocks&) = delete;
    VcfTextBlocks& operator=(const VcfTextBlocks&) = delete;

    // The next record in file order, valid until the next call; the end of
    // the input (after which it keeps no memory), or a read error after the
    // last record. Rethrows the error of a faulty record when it is the
    // next, and memory running out on a thread.
    Got next(Record& record);

    long long bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

private:
    struct Block;
    struct Parser;

    bool read(Block& block, long long number);
    void readText(Block& block);
    void readMembers(Block& block);
    void inflateMembers(Block& block, DeflateDecoder& inflater);
    std::size_t takeStart(Block& block, std::size_t room);
    static void findLineEnds(Block& block);
    void parseOwnLines(Block& block, Parser& parser) const;
    void takeOverLine(Block& block);
    void parseFirstLine(Block& block, Parser& parser) const;
    bool parseLine(Block& block, char* line, std::size_t length, bool lineFeed, Parser& parser,
                   std::size_t place) const;
    bool keepCodes(Block& block, const unsigned char* codes) const;
    Got end();

    htsFile* file_;
    hFILE* raw_;
    // Only the thread whose turn it is to read touches these.
    CompressedText* text_;
    // The text that the caller's reader had inflated but not yet handed out
    // when the threads took over: the start of the first block.
    std::string start_;
    const std::size_t blockBytes_;
    const int M_;
    std::atomic<long long> bytesRead_{0};
    std::vector<Block> blocks_;  // by the pipeline's slot; none once the input has ended
    // One per thread.
    std::vector<std::unique_ptr<Parser>> parsers_;
    // The start of the line that the next block to take over finishes: the
    // text after the last line end of the blocks before.
    std::string unfinished_;
    std::unique_ptr<OrderedPipeline> pipeline_;

    Block* current_ = nullptr;  // the block being handed out
    std::size_t index_ = 0;     // its next record
};

}  // namespace corvan

#endif
