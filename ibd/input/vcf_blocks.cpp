#include "vcf_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <htslib/bgzf.h>

#include "deflate_decoder.h"
#include "range_codes.h"

namespace corvan {

struct VcfTextBlocks::Block {
    long long number = 0;  // in file order
    // The block's own text, with room for a '\0' after it.
    std::vector<char> text;
    std::size_t length = 0;
    // Whether the text comes from bgzip blocks inflated here: these, and
    // where each one ends.
    bool inflated = false;
    std::vector<unsigned char> compressed;
    std::vector<std::size_t> memberEnds;
    Ending ending = Ending::more;
    // Its first and last line ends in text, or kNone.
    std::size_t firstEnd = 0;
    std::size_t lastEnd = 0;
    // The start of the line that the blocks before left open; then the
    // line finished by this block's first line end (or by the end of the
    // input): the block's first line.
    std::string opened;
    struct Parsed {
        const char* chrom;  // in text or opened
        std::size_t chromLength;
        std::size_t codesAt;  // in codes
        int position;
        int alleles;
        int missingReplaced;
        bool bits;
        bool sameChrom;
    };
    // Its first line's record in place 0, when it has one, then those of
    // its own lines; handed out from handOutBegin.
    std::vector<Parsed> records;
    std::size_t handOutBegin = 0;
    // The records' codes, one after another in the order parsed.
    std::vector<unsigned char> codes;
    std::exception_ptr ownLinesError;  // of the own line after the last parsed
    std::exception_ptr error;          // of the record after the last handed out
};

// What a thread works with: its inflater, its own copy of the decoder, and
// room for a line's codes, which stay in its cache until they are packed.
struct VcfTextBlocks::Parser {
    Parser(const RecordDecoder& decoder, int M)
        : decoder(decoder), codes(static_cast<std::size_t>(M)) {}
    DeflateDecoder inflater;
    RecordDecoder decoder;
    std::vector<unsigned char> codes;
};

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

constexpr std::size_t kBgzipHeader = 18;

// The size of a bgzip block from its header, or 0 when the header is not
// one as htslib reads it: a gzip member whose extra field is the BC
// subfield alone.
std::size_t bgzipMemberSize(const unsigned char* header) {
    const bool gzip = header[0] == 0x1f && header[1] == 0x8b && header[2] == 8 && (header[3] & 4);
    return gzip && littleEndian16(header + 10) == 6 ? bgzipBlockSize(header + 12, 6) : 0;
}

}  // namespace

// htslib's reader, left at the end of its block at hand, reads the raw
// input on from the next block; the rest of that block is taken a byte at
// a time, since its length is htslib's own. A gzip stream's blocks are
// htslib's: all of them are read through it, also when the header ran on
// into a plain gzip member after bgzip blocks, where htslib has read ahead.
CompressedText::CompressedText(htsFile* file, hFILE* raw, std::string& start)
    : file_(file),
      raw_(raw),
      streamed_(bgzf_compression(file->fp.bgzf) != bgzf),
      lastBlockEmpty_(file->fp.bgzf->last_block_eof) {
    if (streamed_) return;
    BGZF* reader = file->fp.bgzf;
    start.reserve(kBgzipBlockData);
    for (int c; (bgzf_tell(reader) & 0xFFFF) != 0 && (c = bgzf_getc(reader)) >= 0;) {
        start.push_back(static_cast<char>(c));
    }
}

// Anything after the bgzip blocks (the end of the input, a gzip member that
// is not a bgzip block, damage) is left to htslib's reader, which reads the
// rest of the input as it would on one thread.
Ending CompressedText::readBlocks(std::vector<unsigned char>& compressed,
                                  std::vector<std::size_t>& ends, std::size_t wanted) {
    std::size_t data = 0;
    while (data < wanted) {
        const std::size_t at = compressed.size();
        compressed.resize(at + kBgzipHeader);
        unsigned char* const member = compressed.data() + at;
        const ssize_t peeked = hpeek(raw_, member, kBgzipHeader);
        if (peeked <= 0) {
            // The end of the input, or a read error.
            compressed.resize(at);
            missingEofBlock_ = peeked == 0 && !lastBlockEmpty_;
            return peeked == 0 && lastBlockEmpty_ ? Ending::end : Ending::damaged;
        }
        const std::size_t size =
            peeked == static_cast<ssize_t>(kBgzipHeader) ? bgzipMemberSize(member) : 0;
        if (size < kBgzipHeader + kTrailer) {
            compressed.resize(at);
            streamed_ = true;
            return Ending::more;
        }
        compressed.resize(at + size);
        // hread reads all that is asked but at the end of the input or on an
        // error: a block cut short is damage.
        if (hread(raw_, compressed.data() + at, size) != static_cast<ssize_t>(size)) {
            compressed.resize(at);
            return Ending::damaged;
        }
        ends.push_back(at + size);
        const std::size_t blockData = littleEndian32(compressed.data() + at + size - 4);
        lastBlockEmpty_ = blockData == 0;
        data += blockData;
    }
    return Ending::more;
}

// htslib's blocks of a gzip stream are kBgzipBlockData bytes each, but the
// last: its block at hand ends where that many end. A block used up, the
// next is read first, as htslib's line reader reads it.
ssize_t CompressedText::readStreamed(char* to, std::size_t room) {
    BGZF* reader = file_->fp.bgzf;
    if ((bgzf_tell(reader) & 0xFFFF) == 0 && bgzf_read_block(reader) != 0) return -1;
    const std::size_t left = kBgzipBlockData - static_cast<std::size_t>(bgzf_tell(reader) & 0xFFFF);
    return bgzf_read(reader, to, std::min(room, left));
}

bool CompressedText::inflate(DeflateDecoder& inflater, const unsigned char* member,
                             const unsigned char* end, char* out, std::size_t& length) {
    length = 0;
    return !inflater.decodeWhole(member + kBgzipHeader, end, reinterpret_cast<unsigned char*>(out),
                                 kBgzipBlockData, length, false);
}

// The steps, in the pipeline: a block is read, in file order; inflated and
// its own lines parsed, those after its first line end, on any thread; the
// line that the blocks before left open taken over, in file order; and its
// first line, which that finishes, parsed on any thread. Only the taking
// over waits for the blocks before, and it takes a copy of a line's start.
VcfTextBlocks::VcfTextBlocks(htsFile* file, hFILE* raw, CompressedText* text, std::string start,
                             const RecordDecoder& decoder, int threads, std::size_t blockBytes)
    : file_(file),
      raw_(raw),
      text_(text),
      start_(std::move(start)),
      blockBytes_(std::max<std::size_t>(blockBytes, 1)),
      M_(decoder.haplotypes()),
      blocks_(kBlocksPerThread * static_cast<std::size_t>(threads)) {
    bytesRead_ = static_cast<long long>(htell(raw_));
    // The first line's place: a block never allocates it on a thread.
    for (Block& block : blocks_) block.records.resize(1);
    // Made here, so that memory running out fails the constructor.
    for (int t = 0; t < threads; ++t) parsers_.emplace_back(new Parser(decoder, M_));
    auto blockOf = [this](const OrderedPipeline::Task& task) -> Block& {
        return blocks_[static_cast<std::size_t>(task.slot)];
    };
    auto parserOf = [this](const OrderedPipeline::Task& task) -> Parser& {
        return *parsers_[static_cast<std::size_t>(task.worker)];
    };
    OrderedPipeline::Shape shape;
    shape.threadName = "corvan-text";
    shape.workers = threads;
    shape.slots = static_cast<int>(blocks_.size());
    shape.consumed = true;
    shape.read = [this, blockOf](const OrderedPipeline::Task& task) { return read(blockOf(task), task.number); };
    shape.steps = {
        {OrderedPipeline::Order::any,
         [this, blockOf, parserOf](const OrderedPipeline::Task& task) {
             Block& block = blockOf(task);
             if (block.inflated) inflateMembers(block, parserOf(task).inflater);
             // Damage found on inflating: the blocks after are not read.
             if (block.ending != Ending::more) task.pipeline->endInput();
             findLineEnds(block);
             parseOwnLines(block, parserOf(task));
         }},
        {OrderedPipeline::Order::inOrder,
         [this, blockOf](const OrderedPipeline::Task& task) { takeOverLine(blockOf(task)); }},
        {OrderedPipeline::Order::any,
         [this, blockOf, parserOf](const OrderedPipeline::Task& task) {
             parseFirstLine(blockOf(task), parserOf(task));
         }},
    };
    pipeline_.reset(new OrderedPipeline(std::move(shape)));
}

VcfTextBlocks::~VcfTextBlocks() { pipeline_.reset(); }

// Into the block, the next one in file order: whether the input goes on.
// Memory running out fails the block, and the input ends there.
bool VcfTextBlocks::read(Block& block, long long number) {
    block.number = number;
    block.ending = Ending::more;
    block.inflated = text_ && !text_->streamed();
    if (block.inflated) {
        readMembers(block);
    } else {
        readText(block);
    }
    bytesRead_.store(static_cast<long long>(htell(raw_)), std::memory_order_relaxed);
    return block.ending == Ending::more;
}

// The first block starts with the text that the caller's reader left,
// before what this block reads; its text has room for that and for room
// bytes more. The length taken.
std::size_t VcfTextBlocks::takeStart(Block& block, std::size_t room) {
    const std::size_t first = block.number == 0 ? start_.size() : 0;
    if (block.text.size() < first + room + 1) block.text.resize(first + room + 1);
    if (first > 0) {
        std::memcpy(block.text.data(), start_.data(), first);
        std::string().swap(start_);
    }
    return first;
}

// Text up to blockBytes_ of it; at the end of the input or before a read
// error, all the rest. Compressed text is read no further than htslib's
// block at hand at a time: a block that fails to decompress loses none of
// the bytes before it.
void VcfTextBlocks::readText(Block& block) {
    std::size_t length = takeStart(block, blockBytes_);
    while (length < blockBytes_) {
        const std::size_t room = blockBytes_ - length;
        char* const to = block.text.data() + length;
        const ssize_t got = text_ ? text_->readStreamed(to, room) : hread(file_->fp.hfile, to, room);
        if (got <= 0) {
            block.ending = got == 0 ? Ending::end : Ending::damaged;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    block.length = length;
}

// Whole bgzip blocks until their data comes to blockBytes_, the first
// block's start counted in.
void VcfTextBlocks::readMembers(Block& block) {
    block.compressed.clear();
    block.memberEnds.clear();
    const std::size_t first = block.number == 0 ? start_.size() : 0;
    block.ending = text_->readBlocks(block.compressed, block.memberEnds,
                                     blockBytes_ > first ? blockBytes_ - first : 0);
}

// Inflates the block's bgzip blocks into its text; a damaged one ends the
// input there.
void VcfTextBlocks::inflateMembers(Block& block, DeflateDecoder& inflater) {
    std::size_t length = takeStart(block, block.memberEnds.size() * kBgzipBlockData);
    std::size_t begin = 0;
    for (const std::size_t end : block.memberEnds) {
        std::size_t inflated = 0;
        if (!CompressedText::inflate(inflater, block.compressed.data() + begin,
                                     block.compressed.data() + end, block.text.data() + length,
                                     inflated)) {
            block.ending = Ending::damaged;
            break;
        }
        length += inflated;
        begin = end;
    }
    block.length = length;
}

// Where the block's first and last line ends are.
void VcfTextBlocks::findLineEnds(Block& block) {
    block.firstEnd = block.lastEnd = kNone;
    if (block.length == 0) return;  // its text may not even be allocated
    const char* const text = block.text.data();
    const void* first = std::memchr(text, '\n', block.length);
    block.firstEnd = first ? static_cast<std::size_t>(static_cast<const char*>(first) - text) : kNone;
    const void* last = first ? memrchr(text, '\n', block.length) : nullptr;
    block.lastEnd = last ? static_cast<std::size_t>(static_cast<const char*>(last) - text) : kNone;
}

// In file order: takes over the start of the line that the blocks before
// left open, and leaves the text after the block's own last line end open
// for the next (a block without a line end adds itself to the open line).
// Memory running out fails the block, and the input ends there.
void VcfTextBlocks::takeOverLine(Block& block) {
    block.opened.clear();
    if (block.ending != Ending::more) {
        block.opened.swap(unfinished_);
    } else if (block.firstEnd == kNone) {
        unfinished_.append(block.text.data(), block.length);
    } else {
        block.opened.swap(unfinished_);
        unfinished_.assign(block.text.data() + block.lastEnd + 1, block.length - block.lastEnd - 1);
    }
}

// The block's own lines: those after its first line end up to its last, and
// at the end of the input the text after its last line end as a line of its
// own, as with htslib's line reader (before damage it was cut, and is no
// line). They are parsed up to the first faulty one, into the places after
// the first line's.
void VcfTextBlocks::parseOwnLines(Block& block, Parser& parser) const {
    block.records.resize(1);
    block.codes.clear();
    block.ownLinesError = nullptr;
    if (block.firstEnd == kNone) return;
    const bool last = block.ending == Ending::end;
    char* const end = block.text.data() + (last ? block.length : block.lastEnd + 1);
    try {
        for (char* line = block.text.data() + block.firstEnd + 1; line < end;) {
            char* lineEnd = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            const bool lineFeed = lineEnd != nullptr;
            if (!lineFeed) lineEnd = end;
            parseLine(block, line, static_cast<std::size_t>(lineEnd - line), lineFeed, parser,
                      block.records.size());
            line = lineEnd + 1;
        }
    } catch (...) {
        block.ownLinesError = std::current_exception();
    }
}

// The open line finished by the block's first line end, or by the end of
// the input, is its first line; a block without a line end before the end
// (or before damage) has none. Then what the block hands out: nothing but
// the error when the first line is faulty, else the records and the error
// of its own lines.
void VcfTextBlocks::parseFirstLine(Block& block, Parser& parser) const {
    block.handOutBegin = 1;
    std::exception_ptr firstError;
    const bool last = block.ending == Ending::end;
    if (block.firstEnd != kNone || last) {
        const std::size_t head = block.firstEnd == kNone ? block.length : block.firstEnd;
        try {
            // Its buffer goes round the blocks and the open line, so that it
            // soon has room for the longest line.
            block.opened.append(block.text.data(), head);
            if (parseLine(block, &block.opened[0], block.opened.size(), block.firstEnd != kNone,
                          parser, 0)) {
                block.handOutBegin = 0;
            }
        } catch (...) {
            firstError = std::current_exception();
        }
    }
    block.error = firstError ? firstError : block.ownLinesError;
    if (firstError) block.handOutBegin = block.records.size();
}

// Decodes one line, ended by a line feed or by the end of the input, into
// the record at place (the next one, or 0); whether it holds a record.
bool VcfTextBlocks::parseLine(Block& block, char* line, std::size_t length, bool lineFeed,
                              Parser& parser, std::size_t place) const {
    // As on one thread, where htslib's line reader drops a '\r' before a
    // line feed and the records' reader one more at the end of any line.
    if (lineFeed && length > 0 && line[length - 1] == '\r') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    if (length == 0 || line[0] == '#') return false;
    RecordDecoder& decoder = parser.decoder;
    const long long missingBefore = decoder.missingReplaced();
    decoder.parseLine(line, length, parser.codes.data());
    const std::size_t chromLength = decoder.chrom().size();
    // The record before in file order, for an own line after the first.
    const Block::Parsed* before = place >= 2 ? &block.records.back() : nullptr;
    const bool sameChrom = before && before->chromLength == chromLength &&
                           std::memcmp(before->chrom, line, chromLength) == 0;
    const std::size_t codesAt = block.codes.size();
    const bool bits = keepCodes(block, parser.codes.data());
    const int missing = static_cast<int>(decoder.missingReplaced() - missingBefore);
    const Block::Parsed parsed{line,    chromLength, codesAt,  decoder.position(), decoder.alleles(),
                               missing, bits,        sameChrom};
    if (place < block.records.size()) {
        block.records[place] = parsed;
    } else {
        block.records.push_back(parsed);
    }
    return true;
}

// Adds a line's codes to the block's: as a row of bits where they are all 0
// or 1, packed here while they are in this thread's cache rather than by
// the caller; else as bytes. Whether they went as bits.
bool VcfTextBlocks::keepCodes(Block& block, const unsigned char* codes) const {
    const std::size_t at = block.codes.size();
    block.codes.resize(at + RangeCodes::bitRowBytes(M_));
    if (packBitRow(codes, M_, block.codes.data() + at)) return true;
    block.codes.resize(at);
    block.codes.insert(block.codes.end(), codes, codes + M_);
    return false;
}

VcfTextBlocks::Got VcfTextBlocks::next(Record& record) {
    if (!pipeline_) return Got::end;  // and handed back
    for (;;) {
        if (current_) {
            if (index_ < current_->records.size()) {
                const Block::Parsed& parsed = current_->records[index_];
                record = {parsed.chrom,           parsed.chromLength,
                          parsed.position,        parsed.alleles,
                          parsed.missingReplaced, current_->codes.data() + parsed.codesAt,
                          parsed.bits,            parsed.sameChrom};
                ++index_;
                return Got::record;
            }
            if (current_->error) std::rethrow_exception(current_->error);
            if (current_->ending == Ending::end) return end();
            if (current_->ending == Ending::damaged) return Got::damaged;
        }
        // Hands the block back and waits for the next, in one turn of the
        // pipeline's lock.
        const OrderedPipeline::Taken taken = pipeline_->take();
        current_ = &blocks_[static_cast<std::size_t>(taken.slot)];
        index_ = current_->handOutBegin;
    }
}

// The input has ended: the threads are done, and the blocks go back now,
// while the sweep's last ranges are still at work, instead of after them,
// when handing their pages back to the system would hold up the end of the
// run.
VcfTextBlocks::Got VcfTextBlocks::end() {
    pipeline_.reset();
    current_ = nullptr;
    std::vector<Block>().swap(blocks_);
    return Got::end;
}

}  // namespace corvan
