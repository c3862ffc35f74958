#include "vcf_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include <pthread.h>

#include <htslib/bgzf.h>

#include "deflate_decoder.h"
#include "range_codes.h"
#include "thread_start.h"

namespace corvan {

struct VcfTextBlocks::Block {
    enum class State { free, filling, parsed };
    State state = State::free;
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
    // The steps done, as far as the other threads need to know (under the
    // mutex): its line ends found; the line that the blocks before left open
    // taken over; its own lines parsed; its first line claimed by the thread
    // that parses it.
    bool endsFound = false;
    bool takenOver = false;
    bool ownLinesParsed = false;
    bool firstLineClaimed = false;
    // The start of that line, from the blocks before; then the line
    // finished by this block's first line end (or by the end of the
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
    std::exception_ptr readError;      // out of memory on reading, inflating or taking over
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

VcfTextBlocks::VcfTextBlocks(htsFile* file, hFILE* raw, const RecordDecoder& decoder, int threads,
                             std::size_t blockBytes)
    : file_(file),
      raw_(raw),
      streamed_(file->format.compression != bgzf),
      blockBytes_(std::max<std::size_t>(blockBytes, 1)),
      M_(decoder.haplotypes()),
      blocks_(kBlocksPerThread * static_cast<std::size_t>(threads)) {
    firstLinesDue_.reserve(blocks_.size());
    if (!streamed_) {
        BGZF* bgzf = file_->fp.bgzf;
        lastMemberEmpty_ = bgzf->last_block_eof;
        if (bgzf->block_offset < bgzf->block_length) {
            leftover_.assign(static_cast<const char*>(bgzf->uncompressed_block) + bgzf->block_offset,
                             static_cast<std::size_t>(bgzf->block_length - bgzf->block_offset));
        }
    }
    bytesRead_ = static_cast<long long>(htell(raw_));
    try {
        // The first line's place: a block never allocates it on a thread,
        // where memory running out would have no one to report it.
        for (Block& block : blocks_) block.records.resize(1);
        for (int t = 0; t < threads; ++t) {
            // Made here, so that memory running out fails the constructor.
            parsers_.emplace_back(new Parser(decoder, M_));
            startThread(threads_, &VcfTextBlocks::work, this, std::ref(*parsers_.back()));
        }
    } catch (...) {
        stop();
        throw;
    }
}

VcfTextBlocks::~VcfTextBlocks() { stop(); }

void VcfTextBlocks::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    turn_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

// Each thread reads the next block when it is its turn and a block is free,
// inflates it and parses its own lines, those after its first line end. Its
// first line needs the line that the blocks before left open, taken over in
// file order: the thread that finds the block at the head of that order
// ready takes over its line and those of the ready blocks after it, so that
// no thread waits for another's turn. Whichever of the two comes last, the
// block's own lines parsed or its line taken over, parses its first line;
// when the taking over comes last, the first lines are left to whichever
// threads are free, before any reads a new block: after a block slow to
// inflate, a run of blocks waits for it, and the first lines of all of them,
// a third of their text at 200,000 haplotypes, would fall on the one thread.
void VcfTextBlocks::work(Parser& parser) {
    pthread_setname_np(pthread_self(), "corvan-text");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        turn_.wait(lock, [&]() {
            return stop_ || inputEnded_ || !firstLinesDue_.empty() || (!reading_ && nextBlockFree());
        });
        if (stop_) return;
        if (!firstLinesDue_.empty()) {
            Block& due = *firstLinesDue_.front();
            firstLinesDue_.erase(firstLinesDue_.begin());
            finishIfReady(lock, due, parser);
            continue;
        }
        if (inputEnded_) return;
        Block& block = blocks_[static_cast<std::size_t>(nextRead_) % blocks_.size()];
        block.number = nextRead_++;
        block.state = Block::State::filling;
        block.endsFound = block.takenOver = block.ownLinesParsed = block.firstLineClaimed = false;
        block.readError = nullptr;
        reading_ = true;
        lock.unlock();
        try {
            read(block);
        } catch (...) {
            // Out of memory for the block: it ends the input.
            block.readError = std::current_exception();
            block.length = 0;
            block.memberEnds.clear();
            block.ending = Ending::end;
        }
        lock.lock();
        reading_ = false;
        if (block.ending != Ending::more) inputEnded_ = true;
        // One thread can read next, if a block is free; at the end, all of
        // them are done.
        if (inputEnded_) {
            turn_.notify_all();
        } else if (nextBlockFree()) {
            turn_.notify_one();
        }
        lock.unlock();
        try {
            if (block.inflated) inflateMembers(block, parser.inflater);
        } catch (...) {
            if (!block.readError) block.readError = std::current_exception();
            block.length = 0;
            block.ending = Ending::end;
        }
        if (block.ending != Ending::more) {
            // Damage found on inflating: the blocks after are not read.
            lock.lock();
            inputEnded_ = true;
            turn_.notify_all();
            lock.unlock();
        }
        findLineEnds(block);
        lock.lock();
        block.endsFound = true;
        takeOverLines(lock);
        lock.unlock();
        parseOwnLines(block, parser);
        lock.lock();
        block.ownLinesParsed = true;
        finishIfReady(lock, block, parser);
    }
}

// With the lock held: unless another thread is at it, takes over the open
// line for the blocks whose line ends are found, in file order, from the
// next one on, as long as they follow one another. A block whose own lines
// are parsed already, by a thread that found its line not yet taken over,
// has its first line left to the next free thread.
void VcfTextBlocks::takeOverLines(std::unique_lock<std::mutex>& lock) {
    if (takingOver_) return;
    for (;;) {
        Block& block = blocks_[static_cast<std::size_t>(nextLine_) % blocks_.size()];
        if (block.number != nextLine_ || !block.endsFound) break;
        // Until takingOver_ is cleared, only this thread touches the open
        // line.
        takingOver_ = true;
        lock.unlock();
        try {
            takeOverLine(block);
        } catch (...) {
            // Out of memory for the open line: the input ends here.
            if (!block.readError) block.readError = std::current_exception();
        }
        lock.lock();
        block.takenOver = true;
        ++nextLine_;
        if (block.ownLinesParsed) {
            firstLinesDue_.push_back(&block);
            turn_.notify_one();
        }
    }
    takingOver_ = false;
}

// With the lock held: parses the block's first line if its own lines are
// parsed and its line taken over, and no other thread does, and hands the
// block to the caller.
void VcfTextBlocks::finishIfReady(std::unique_lock<std::mutex>& lock, Block& block,
                                  Parser& parser) {
    if (!block.takenOver || !block.ownLinesParsed || block.firstLineClaimed) return;
    block.firstLineClaimed = true;
    lock.unlock();
    parseFirstLine(block, parser);
    lock.lock();
    block.state = Block::State::parsed;
    // The caller waits for the blocks in file order.
    if (block.number == nextUse_) ready_.notify_one();
}

void VcfTextBlocks::read(Block& block) {
    block.ending = Ending::more;
    block.inflated = !streamed_;
    if (block.inflated) {
        readMembers(block);
    } else {
        readText(block);
    }
    bytesRead_.store(static_cast<long long>(htell(raw_)), std::memory_order_relaxed);
}

// Text up to blockBytes_ of it; at the end of the input or before a read
// error, all the rest. Compressed text is read no further than the
// decompressed block at hand, or than one byte of the next: a block that
// fails to decompress loses none of the bytes before it.
void VcfTextBlocks::readText(Block& block) {
    if (block.text.size() < blockBytes_ + 1) block.text.resize(blockBytes_ + 1);
    std::size_t length = 0;
    while (length < blockBytes_) {
        const std::size_t room = blockBytes_ - length;
        char* const to = block.text.data() + length;
        ssize_t got;
        if (file_->format.compression == no_compression) {
            got = hread(file_->fp.hfile, to, room);
        } else {
            BGZF* bgzf = file_->fp.bgzf;
            const int left = bgzf->block_length - bgzf->block_offset;
            got = bgzf_read(bgzf, to, left > 0 ? std::min(room, static_cast<std::size_t>(left)) : 1);
        }
        if (got <= 0) {
            block.ending = got == 0 ? Ending::end : Ending::damaged;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    block.length = length;
}

// Whole bgzip blocks until their data comes to blockBytes_ (their trailers
// tell), the first block after the threads took over with htslib's
// leftover text before it. Anything else after them (the end of the input,
// a gzip member that is not a bgzip block, damage) is left to htslib's
// reader, which reads the rest of the input as it would on one thread.
void VcfTextBlocks::readMembers(Block& block) {
    block.compressed.clear();
    block.memberEnds.clear();
    std::size_t data = block.number == 0 ? leftover_.size() : 0;
    while (data < blockBytes_) {
        const std::size_t at = block.compressed.size();
        block.compressed.resize(at + kBgzipHeader);
        unsigned char* const member = block.compressed.data() + at;
        const ssize_t peeked = hpeek(raw_, member, kBgzipHeader);
        if (peeked <= 0) {
            // The end of the input, or a read error. An end after another
            // block than BGZF's empty end-of-file block is a cut.
            block.compressed.resize(at);
            missingEofBlock_ = peeked == 0 && !lastMemberEmpty_;
            block.ending = peeked == 0 && lastMemberEmpty_ ? Ending::end : Ending::damaged;
            return;
        }
        const std::size_t size =
            peeked == static_cast<ssize_t>(kBgzipHeader) ? bgzipMemberSize(member) : 0;
        if (size < kBgzipHeader + kTrailer) {
            block.compressed.resize(at);
            // htslib's reader goes on from here, its own block (the
            // leftover) used up.
            streamed_ = true;
            file_->fp.bgzf->block_offset = file_->fp.bgzf->block_length = 0;
            return;
        }
        block.compressed.resize(at + size);
        // hread reads all that is asked but at the end of the input or on an
        // error: a block cut short is damage.
        if (hread(raw_, block.compressed.data() + at, size) != static_cast<ssize_t>(size)) {
            block.compressed.resize(at);
            block.ending = Ending::damaged;
            return;
        }
        block.memberEnds.push_back(at + size);
        const std::uint32_t memberData = littleEndian32(block.compressed.data() + at + size - 4);
        lastMemberEmpty_ = memberData == 0;
        data += memberData;
    }
}

// Inflates the block's bgzip blocks into its text, checking each one's
// CRC-32 as htslib does (its length field is only a hint); a damaged one
// ends the input there.
void VcfTextBlocks::inflateMembers(Block& block, DeflateDecoder& inflater) {
    const std::size_t first = block.number == 0 ? leftover_.size() : 0;
    const std::size_t room = first + block.memberEnds.size() * kBgzipBlockData;
    if (block.text.size() < room + 1) block.text.resize(room + 1);
    if (block.number == 0) {
        std::memcpy(block.text.data(), leftover_.data(), first);
        std::string().swap(leftover_);
    }
    std::size_t length = first;
    std::size_t begin = 0;
    for (const std::size_t end : block.memberEnds) {
        std::size_t inflated = 0;
        const unsigned char* data = block.compressed.data() + begin + kBgzipHeader;
        if (inflater.decodeWhole(data, block.compressed.data() + end,
                                reinterpret_cast<unsigned char*>(block.text.data()) + length,
                                kBgzipBlockData, inflated, false)) {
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
// the error when the first line is faulty or memory ran out, else the
// records and the error of its own lines.
void VcfTextBlocks::parseFirstLine(Block& block, Parser& parser) const {
    block.handOutBegin = 1;
    std::exception_ptr firstError;
    const bool last = block.ending == Ending::end;
    if (!block.readError && (block.firstEnd != kNone || last)) {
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
    if (block.readError) firstError = block.readError;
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
    if (blocks_.empty()) return Got::end;  // and handed back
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
        // One turn of the lock hands the block back and waits for the next:
        // the threads take it often.
        std::unique_lock<std::mutex> lock(mutex_);
        if (current_) release(*current_);
        Block& block = blocks_[static_cast<std::size_t>(nextUse_) % blocks_.size()];
        ready_.wait(lock, [&]() { return block.state == Block::State::parsed; });
        current_ = &block;
        index_ = block.handOutBegin;
    }
}

// The input has ended: the threads are done, and the blocks (some 35 MB at
// 200,000 haplotypes) go back now, while the sweep's last ranges are still
// at work, instead of after them, when handing their pages back to the
// system held up the end of the run by about 10 ms.
VcfTextBlocks::Got VcfTextBlocks::end() {
    stop();
    current_ = nullptr;
    std::vector<Block>().swap(blocks_);
    return Got::end;
}

// The block has been handed out: the threads may read the next into it.
// With the lock held.
void VcfTextBlocks::release(Block& block) {
    block.state = Block::State::free;
    ++nextUse_;
    current_ = nullptr;
    // Unless a thread is reading, which looks for a free block itself when
    // done.
    if (!reading_ && nextBlockFree()) turn_.notify_one();
}

// With the lock held: whether the block that comes next in file order can
// be read into. A thread woken on a turn that it cannot take sleeps again,
// and on a virtual machine each such wake-up costs some 20 microseconds of
// CPU time.
bool VcfTextBlocks::nextBlockFree() const {
    return blocks_[static_cast<std::size_t>(nextRead_) % blocks_.size()].state == Block::State::free;
}

}  // namespace corvan
