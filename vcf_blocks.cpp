#include "vcf_blocks.h"

#include <algorithm>
#include <cstring>

#include <htslib/bgzf.h>

namespace corvan {

struct VcfTextBlocks::Block {
    enum class State { free, filling, parsed };
    State state = State::free;
    // Whole lines, with room for a '\0' after the last.
    std::vector<char> text;
    std::size_t length = 0;
    Ending ending = Ending::more;
    struct Parsed {
        std::size_t chromBegin;  // in text
        std::size_t chromLength;
        int position;
        int alleles;
        int missingReplaced;
    };
    std::vector<Parsed> records;
    std::vector<unsigned char> codes;  // codesPerRecord_ per record
    std::exception_ptr error;          // of the record after the last of records
};

VcfTextBlocks::VcfTextBlocks(htsFile* file, hFILE* raw, const RecordDecoder& decoder, int threads,
                             std::size_t blockBytes)
    : file_(file),
      raw_(raw),
      blockBytes_(std::max<std::size_t>(blockBytes, 1)),
      codesPerRecord_(static_cast<std::size_t>(decoder.haplotypes())),
      blocks_(2 * static_cast<std::size_t>(threads)) {
    bytesRead_ = static_cast<long long>(htell(raw_));
    try {
        for (int t = 0; t < threads; ++t) threads_.emplace_back(&VcfTextBlocks::work, this, decoder);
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
// then parses it.
void VcfTextBlocks::work(RecordDecoder decoder) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        turn_.wait(lock, [&]() {
            return stop_ || inputEnded_ ||
                   (!reading_ && blocks_[static_cast<std::size_t>(nextRead_) % blocks_.size()].state ==
                                     Block::State::free);
        });
        if (stop_ || inputEnded_) return;
        Block& block = blocks_[static_cast<std::size_t>(nextRead_++) % blocks_.size()];
        block.state = Block::State::filling;
        reading_ = true;
        lock.unlock();
        std::exception_ptr readError;
        try {
            fill(block);
        } catch (...) {
            // Out of memory for a long line: the block ends the input.
            readError = std::current_exception();
            block.length = 0;
            block.ending = Ending::end;
        }
        lock.lock();
        reading_ = false;
        inputEnded_ = block.ending != Ending::more;
        // One thread can read next; at the end, all of them are done.
        if (inputEnded_) {
            turn_.notify_all();
        } else {
            turn_.notify_one();
        }
        lock.unlock();
        parse(block, decoder);
        if (readError) block.error = readError;
        lock.lock();
        block.state = Block::State::parsed;
        ready_.notify_one();
    }
}

namespace {

// The number of bytes read, 0 at the end, negative on an error. Compressed
// text is read no further than the decompressed block at hand, or than one
// byte of the next: a block that fails to decompress loses none of the
// bytes before it.
ssize_t readSome(htsFile* file, char* to, std::size_t room) {
    if (file->format.compression == no_compression) return hread(file->fp.hfile, to, room);
    BGZF* bgzf = file->fp.bgzf;
    const int left = bgzf->block_length - bgzf->block_offset;
    const std::size_t size = left > 0 ? std::min(room, static_cast<std::size_t>(left)) : 1;
    return bgzf_read(bgzf, to, size);
}

}  // namespace

// The carried start of a line, then text up to the last line end once there
// are blockBytes_ of it; at the end of the input or before a read error,
// all the rest.
void VcfTextBlocks::fill(Block& block) {
    std::vector<char>& text = block.text;
    std::size_t length = carry_.size();
    std::size_t want = std::max(blockBytes_, length + 1);
    if (text.size() < want + 1) text.resize(want + 1);
    std::memcpy(text.data(), carry_.data(), length);
    std::size_t scanned = length;  // the carried text holds no line end
    std::size_t cut = 0;           // just after the last line end
    Ending ending = Ending::more;
    for (;;) {
        while (length < want) {
            const ssize_t got = readSome(file_, text.data() + length, want - length);
            if (got <= 0) {
                ending = got == 0 ? Ending::end : Ending::damaged;
                break;
            }
            length += static_cast<std::size_t>(got);
        }
        for (std::size_t i = length; i > scanned; --i) {
            if (text[i - 1] == '\n') {
                cut = i;
                break;
            }
        }
        if (cut > 0 || ending != Ending::more) break;
        // A line longer than a block: the block grows to hold it.
        scanned = length;
        want *= 2;
        text.resize(want + 1);
    }
    bytesRead_.store(static_cast<long long>(htell(raw_)), std::memory_order_relaxed);
    // As with htslib's line reader, the text after the last line end is a
    // line of its own at the end, and before a read error too.
    if (ending != Ending::more) cut = length;
    carry_.assign(text.data() + cut, length - cut);
    block.length = cut;
    block.ending = ending;
}

// Decodes the records of the block's lines up to the first faulty one.
void VcfTextBlocks::parse(Block& block, RecordDecoder& decoder) const {
    block.records.clear();
    block.error = nullptr;
    char* const text = block.text.data();
    char* const end = text + block.length;
    *end = '\0';
    const std::size_t M = codesPerRecord_;
    try {
        for (char* line = text; line < end;) {
            char* lineEnd = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (!lineEnd) lineEnd = end;
            *lineEnd = '\0';
            std::size_t length = static_cast<std::size_t>(lineEnd - line);
            // As with htslib's line reader, a '\r' that ends a line is not
            // part of it.
            if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
            if (length > 0 && line[0] != '#') {
                const std::size_t used = block.records.size() * M;
                if (block.codes.size() < used + M) block.codes.resize(used + M);
                const long long missingBefore = decoder.missingReplaced();
                decoder.parseLine(line, length, block.codes.data() + used);
                block.records.push_back({static_cast<std::size_t>(line - text), decoder.chrom().size(),
                                         decoder.position(), decoder.alleles(),
                                         static_cast<int>(decoder.missingReplaced() - missingBefore)});
            }
            line = lineEnd + 1;
        }
    } catch (...) {
        block.error = std::current_exception();
    }
}

VcfTextBlocks::Got VcfTextBlocks::next(Record& record) {
    for (;;) {
        if (current_) {
            if (index_ < current_->records.size()) {
                const Block::Parsed& parsed = current_->records[index_];
                record = {current_->text.data() + parsed.chromBegin, parsed.chromLength,
                          parsed.position, parsed.alleles, parsed.missingReplaced,
                          current_->codes.data() + index_ * codesPerRecord_};
                ++index_;
                return Got::record;
            }
            if (current_->error) std::rethrow_exception(current_->error);
            if (current_->ending == Ending::end) return Got::end;
            if (current_->ending == Ending::damaged) return Got::damaged;
            release(*current_);
            current_ = nullptr;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        Block& block = blocks_[static_cast<std::size_t>(nextUse_) % blocks_.size()];
        ready_.wait(lock, [&]() { return block.state == Block::State::parsed; });
        current_ = &block;
        index_ = 0;
    }
}

// The block has been handed out: the threads may read the next into it.
void VcfTextBlocks::release(Block& block) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        block.state = Block::State::free;
        ++nextUse_;
    }
    turn_.notify_one();
}

}  // namespace corvan
