#include "vcf_input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include "errors.h"
#include "record_decoder.h"
#include "vcf_blocks.h"
#include "vcf_header.h"

namespace corvan {

namespace {

// The threads that parse VCF text for a run on threads threads: as many,
// up to 4, then a third of them. A block's text is inflated and parsed
// several times faster than its records are swept and their lines
// formatted and compressed; more parsing threads only queue on one another
// and take the cores from the threads that the others wait for. On 12
// threads, 4 instead of 12 cut the wall time by 4-8% on macs-m5000 and on
// 200,000 haplotypes; on 2 and 4 threads, half as many made 200,000
// haplotypes 9-14% slower.
int textThreadsOf(int threads) { return std::min(threads, std::max(4, (threads + 2) / 3)); }

// The next line of compressed text, as htslib's hts_getline cuts it: its
// length, without a '\r' before its line feed; -1 at the end of the input,
// less on damage. The text after the last line end is a line of its own at
// the end of the input, but not before damage, nor before an end without
// BGZF's end-of-file block: there it was cut, and is no record. htslib's
// own looks at a byte at a time, a sixth of a one-thread run on 5,000
// haplotypes; here memchr finds the line ends in the block that htslib has
// inflated. The block's offsets are kept as htslib keeps them, since the
// threads' reader takes over the rest of the block from them; the block's
// address, which only the progress line reads, moves on when the next block
// is read.
int readCompressedLine(BGZF* bgzf, kstring_t& line) {
    line.l = 0;
    if (bgzf->errcode != 0) return -2;
    bool ended = false;
    while (!ended) {
        if (bgzf->block_offset >= bgzf->block_length) {
            if (bgzf_read_block(bgzf) != 0) return -2;
            if (bgzf->block_length == 0) {
                if (line.l == 0 || bgzf->no_eof_block) return -1;
                break;
            }
        }
        const char* const text = static_cast<const char*>(bgzf->uncompressed_block) + bgzf->block_offset;
        const std::size_t left = static_cast<std::size_t>(bgzf->block_length - bgzf->block_offset);
        const void* end = std::memchr(text, '\n', left);
        const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : left;
        ended = end != nullptr;
        if (ks_resize(&line, line.l + length + 2) < 0) throw std::bad_alloc();
        std::memcpy(line.s + line.l, text, length);
        line.l += length;
        bgzf->block_offset += static_cast<int>(length + (ended ? 1 : 0));
        if (bgzf->block_offset >= bgzf->block_length) bgzf->block_offset = bgzf->block_length = 0;
    }
    bgzf->uncompressed_address += static_cast<std::int64_t>(line.l) + 1;
    if (ended && line.l > 0 && line.s[line.l - 1] == '\r') --line.l;
    line.s[line.l] = '\0';
    return line.l <= INT_MAX ? static_cast<int>(line.l) : INT_MAX;
}

// A lone '.' tells no ploidy. With --missing-as-ref, where the first record
// has one, the records after it are read ahead (and kept, to be decoded in
// turn) until each such sample has a genotype that tells its ploidy, up to
// this many bytes of them; a sample that has none by then is diploid.
constexpr std::size_t kPloidyLookAhead = 16 << 20;

// Where an index of path would be, as bcftools index and tabix write it.
std::vector<std::string> indexPaths(const std::string& path, bool binary) {
    if (binary) return {path + ".csi"};
    return {path + ".tbi", path + ".csi"};
}

class VcfRecords : public RecordInput {
public:
    VcfRecords(hFILE* hfile, const std::string& path, const std::string& name,
               const VcfOptions& options);
    ~VcfRecords() override { release(); }

    bool next() override;
    std::vector<std::string> warnings() const override { return warnings_; }
    long long bytesRead() const override {
        if (blocks_) return blocks_->bytesRead();
        // htslib's reading threads move the raw file on; the compressed
        // offset of the block at hand is this thread's own.
        if (file_->format.compression == bgzf) {
            return static_cast<long long>(bgzf_tell(file_->fp.bgzf) >> 16);
        }
        return static_cast<long long>(htell(raw_));
    }

private:
    void readHeader(const std::string& path, const VcfOptions& options);
    void release();
    void openRegion(const std::string& path);
    void warnIfOutdated(const std::string& path);
    int readLine();
    int nextLine();
    int nextBinary();
    bool readText();
    bool readBinary();
    void lookAheadInText();
    void lookAheadInBinary();
    void takeDecoded();
    bool readBlocks();
    void finishReading() const;
    bool missingEofBlock() const;
    std::string lastRecord() const;
    [[noreturn]] void failDamaged(const char* what) const;
    [[noreturn]] void failMissingEofBlock() const;
    [[noreturn]] void failReadingHeader(const std::string& fault) const;

    hFILE* raw_;
    htsFile* file_ = nullptr;
    bcf_hdr_t* header_ = nullptr;
    bool binary_ = false;
    std::string region_;
    bool missingAsRef_;
    tbx_t* tabix_ = nullptr;
    hts_idx_t* index_ = nullptr;
    hts_itr_t* iterator_ = nullptr;
    kstring_t line_{0, 0, nullptr};
    bcf1_t* record_ = nullptr;
    bool handedOut_ = false;  // a record
    std::vector<std::string> warnings_;
    std::unique_ptr<RecordDecoder> decoder_;
    // The records read ahead to learn the samples' ploidy: lines, each ended
    // by a line feed, handed out from aheadAt_ on, or BCF records, handed
    // out from the back; then what ended the reading ahead (as readLine
    // returns), if anything did.
    std::string aheadText_;
    std::size_t aheadAt_ = 0;
    std::vector<bcf1_t*> aheadRecords_;
    int aheadEnd_ = 0;
    // With several threads, a VCF text without --region: the records after
    // the first come from here, parsed on textThreads_.
    int textThreads_ = 0;
    std::size_t blockBytes_;
    std::unique_ptr<VcfTextBlocks> blocks_;
    // Memory running out for the text threads, made ahead, as OutOfMemory
    // says.
    std::exception_ptr textOutOfMemory_;
};

VcfRecords::VcfRecords(hFILE* hfile, const std::string& path, const std::string& name,
                       const VcfOptions& options)
    : RecordInput(name),
      raw_(hfile),
      region_(options.region),
      missingAsRef_(options.missingAsRef),
      blockBytes_(options.blockBytes) {
    errno = 0;
    file_ = hts_hopen(hfile, path.c_str(), "r");
    if (!file_) {
        hclose_abruptly(hfile);
        failReadingHeader("cannot read the file as VCF or BCF");
    }
    // The destructor does not run when the constructor throws.
    try {
        readHeader(path, options);
    } catch (...) {
        release();
        throw;
    }
}

void VcfRecords::readHeader(const std::string& path, const VcfOptions& options) {
    binary_ = hts_get_format(file_)->format == bcf;
    errno = 0;
    header_ = bcf_hdr_read(file_);
    if (!header_) failReadingHeader(headerFault(file_, path));
    const std::string fault = samplesFault(file_, header_, path);
    if (!fault.empty()) throw InputError(name_ + ": " + fault);
    if (!binary_ && options.region.empty()) {
        // The threads read the text past htslib, which must not read ahead.
        if (options.threads > 1) {
            textThreads_ = textThreadsOf(options.threads);
            textOutOfMemory_ = std::make_exception_ptr(OutOfMemory(
                "out of memory: reading " + name_ + " on " + std::to_string(options.threads) +
                " threads: give fewer --threads or a smaller --block-bytes, or raise the limit on "
                "virtual memory (ulimit -v)"));
        }
    } else if (options.threads > 1) {
        hts_set_threads(file_, options.threads);
    }
    decoder_.reset(new RecordDecoder(name_, header_, options));
    codes_.assign(static_cast<std::size_t>(decoder_->roomForFirst()), 0);
    if (binary_) {
        record_ = bcf_init();
        if (!record_) throw std::bad_alloc();
    }
    if (!region_.empty()) openRegion(path);
}

void VcfRecords::release() {
    hts_itr_destroy(iterator_);
    iterator_ = nullptr;
    if (tabix_) tbx_destroy(tabix_);
    tabix_ = nullptr;
    if (index_) hts_idx_destroy(index_);
    index_ = nullptr;
    if (record_) bcf_destroy(record_);
    record_ = nullptr;
    for (bcf1_t* record : aheadRecords_) {
        if (record) bcf_destroy(record);
    }
    aheadRecords_.clear();
    blocks_.reset();
    free(line_.s);
    line_.s = nullptr;
    decoder_.reset();
    if (header_) bcf_hdr_destroy(header_);
    header_ = nullptr;
    if (file_) hts_close(file_);
    file_ = nullptr;
}

void VcfRecords::openRegion(const std::string& path) {
    if (path == "-") {
        throw InputError(name_ + ": --region needs an indexed file, and standard input has no index");
    }
    const bool bgzipped = hts_get_format(file_)->compression == bgzf;
    if (binary_) {
        index_ = bcf_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    } else if (bgzipped) {
        tabix_ = tbx_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    }
    if (!index_ && !tabix_) {
        if (errno == ENOMEM) throw OutOfMemory("out of memory: reading the index of " + name_);
        for (const std::string& index : indexPaths(path, binary_)) {
            if ((binary_ || bgzipped) && access(index.c_str(), F_OK) == 0) {
                throw InputError(name_ + ": the index " + index +
                                 " cannot be read: it is damaged, or is no index; make it again "
                                 "with " + (binary_ ? "'bcftools index'" : "'tabix -p vcf'"));
            }
        }
        throw InputError(name_ + ": --region needs an index beside the file, and it has none: "
                         "index it with 'bcftools index' or 'tabix -p vcf' (a VCF must be "
                         "bgzipped first)");
    }
    warnIfOutdated(path);
    iterator_ = binary_ ? bcf_itr_querys(index_, header_, region_.c_str())
                        : tbx_itr_querys(tabix_, region_.c_str());
    if (!iterator_) {
        throw InputError(name_ + ": --region " + region_ +
                         ": no such chromosome in the file's index, or not CHROM[:BEG-END]");
    }
}

bool VcfRecords::next() {
    if (blocks_) return readBlocks();
    for (;;) {
        if (!(binary_ ? readBinary() : readText())) {
            finishReading();
            return false;
        }
        // An index query also returns records that start before the region
        // and reach into it; the region holds the records that start in it.
        if (!iterator_ || position_ - 1 >= iterator_->beg) break;
    }
    handedOut_ = true;
    // The first record has fixed the samples, and those read ahead have been
    // handed out: the rest of the text can be decoded on the threads, unless
    // the reading ahead came to the end of the input already, or the block
    // after was found damaged, which the next line read here reports.
    if (!aheadText_.empty()) return true;
    if (textThreads_ > 0 && (aheadEnd_ != 0 || (file_->format.compression != no_compression &&
                                                 file_->fp.bgzf->errcode != 0))) {
        textThreads_ = 0;
    }
    if (textThreads_ > 0) {
        try {
            blocks_.reset(new VcfTextBlocks(file_, raw_, *decoder_, textThreads_, blockBytes_));
        } catch (const std::bad_alloc&) {
            std::rethrow_exception(textOutOfMemory_);
        }
    }
    return true;
}

// An index older than its file may not hold the file's records where they
// are now: htslib would use it all the same. The one that htslib loaded is
// the first of those that are there.
void VcfRecords::warnIfOutdated(const std::string& path) {
    struct stat file;
    struct stat index;
    for (const std::string& candidate : indexPaths(path, binary_)) {
        if (stat(candidate.c_str(), &index) != 0) continue;
        if (stat(path.c_str(), &file) == 0 && index.st_mtime < file.st_mtime) {
            warnings_.push_back(name_ + ": the index " + candidate +
                                " is older than the file: make it again if the file has changed");
        }
        return;
    }
}

// The input has ended: it must have its end-of-file block, when it is
// BGZF, and with --region, the region must have held a record.
void VcfRecords::finishReading() const {
    if (missingEofBlock()) failMissingEofBlock();
    if (iterator_ && !handedOut_) throw InputError(name_ + ": no records in region " + region_);
}

// Whether the input, read to its end, lacked the empty block that ends a
// BGZF file: it was cut short between two blocks. A plain gzip member has
// none, nor does a file of BGZF blocks followed by one.
bool VcfRecords::missingEofBlock() const {
    if (file_->format.compression != bgzf) return false;
    if (blocks_) return blocks_->missingEofBlock();
    return file_->fp.bgzf->no_eof_block;
}

std::string VcfRecords::lastRecord() const {
    return chrom_.empty() ? std::string("the header") : chrom_ + ":" + std::to_string(position_);
}

// htslib fails the same way whether the file is at fault or memory ran out;
// only errno tells them apart.
void VcfRecords::failReadingHeader(const std::string& fault) const {
    if (errno == ENOMEM) throw OutOfMemory("out of memory: reading the header of " + name_);
    throw InputError(name_ + ": " + fault);
}

void VcfRecords::failDamaged(const char* what) const {
    if (missingEofBlock()) failMissingEofBlock();
    throw InputError(name_ + ": the " + what + " is damaged or truncated (after " + lastRecord() +
                     ")");
}

void VcfRecords::failMissingEofBlock() const {
    throw InputError(name_ + ": the file ends without BGZF's end-of-file block after " +
                     lastRecord() + ": it is probably truncated");
}

// The next record line of the file into line_, blank lines and '#' lines
// skipped: 0, or -1 at the end of the input, less on damage.
int VcfRecords::readLine() {
    for (;;) {
        const int got = iterator_ ? tbx_itr_next(file_, tabix_, iterator_, &line_)
                        : file_->format.compression == no_compression
                            ? hts_getline(file_, KS_SEP_LINE, &line_)
                            : readCompressedLine(file_->fp.bgzf, line_);
        if (got < 0) return got;
        // The line reader has dropped a '\r' before a line feed; one more
        // goes, as does one that ends the input.
        if (line_.l > 0 && line_.s[line_.l - 1] == '\r') line_.s[--line_.l] = '\0';
        if (line_.l > 0 && line_.s[0] != '#') return 0;
    }
}

// As readLine, the lines read ahead first.
int VcfRecords::nextLine() {
    if (!aheadText_.empty()) {
        const std::size_t end = aheadText_.find('\n', aheadAt_);
        line_.l = 0;
        if (kputsn(aheadText_.data() + aheadAt_, end - aheadAt_, &line_) < 0) {
            throw std::bad_alloc();
        }
        aheadAt_ = end + 1;
        if (aheadAt_ == aheadText_.size()) std::string().swap(aheadText_);
        return 0;
    }
    return aheadEnd_ != 0 ? aheadEnd_ : readLine();
}

// The next record of a BCF file into record_, those read ahead first: as
// bcf_read returns.
int VcfRecords::nextBinary() {
    if (!aheadRecords_.empty()) {
        std::swap(record_, aheadRecords_.back());
        bcf_destroy(aheadRecords_.back());
        aheadRecords_.pop_back();
        return 0;
    }
    if (aheadEnd_ != 0) return aheadEnd_;
    return iterator_ ? bcf_itr_next(file_, iterator_, record_) : bcf_read(file_, header_, record_);
}

bool VcfRecords::readText() {
    const int got = nextLine();
    if (got == -1) return false;
    if (got < -1) failDamaged("file");
    if (missingAsRef_ && !decoder_->samplesFixed()) lookAheadInText();
    decoder_->parseLine(line_.s, line_.l, codes_.data());
    takeDecoded();
    return true;
}

bool VcfRecords::readBinary() {
    const int got = nextBinary();
    if (got == -1) return false;
    if (got < -1) failDamaged("BCF data");
    if (missingAsRef_ && !decoder_->samplesFixed()) lookAheadInBinary();
    decoder_->decodeBinary(record_, codes_.data());
    takeDecoded();
    return true;
}

// With the first record's text in line_, as kPloidyLookAhead says. The
// end of the input or damage ends the reading ahead, and is reported once
// the records before it are handed out.
void VcfRecords::lookAheadInText() {
    if (!decoder_->learnPloidy(line_.s, line_.l)) return;
    const std::string first(line_.s, line_.l);
    while (aheadText_.size() < kPloidyLookAhead) {
        aheadEnd_ = readLine();
        if (aheadEnd_ != 0) break;
        aheadText_.append(line_.s, line_.l).push_back('\n');
        if (!decoder_->learnPloidy(line_.s, line_.l)) break;
    }
    line_.l = 0;
    if (kputsn(first.data(), first.size(), &line_) < 0) throw std::bad_alloc();
}

// As lookAheadInText, for the first record of a BCF file in record_.
void VcfRecords::lookAheadInBinary() {
    if (!decoder_->learnPloidy(record_)) return;
    for (std::size_t bytes = 0; bytes < kPloidyLookAhead;) {
        aheadRecords_.push_back(nullptr);
        bcf1_t*& ahead = aheadRecords_.back();
        ahead = bcf_init();
        if (!ahead) throw std::bad_alloc();
        aheadEnd_ =
            iterator_ ? bcf_itr_next(file_, iterator_, ahead) : bcf_read(file_, header_, ahead);
        if (aheadEnd_ != 0) {
            bcf_destroy(ahead);
            aheadRecords_.pop_back();
            break;
        }
        bytes += ahead->shared.l + ahead->indiv.l;
        if (!decoder_->learnPloidy(ahead)) break;
    }
    std::reverse(aheadRecords_.begin(), aheadRecords_.end());
}

bool VcfRecords::readBlocks() {
    VcfTextBlocks::Record record;
    VcfTextBlocks::Got got;
    try {
        got = blocks_->next(record);
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(textOutOfMemory_);
    }
    if (got == VcfTextBlocks::Got::end) {
        finishReading();
        return false;
    }
    if (got == VcfTextBlocks::Got::damaged) failDamaged("file");
    if (!record.sameChrom) setChrom(record.chrom, record.chromLength);
    position_ = record.position;
    alleles_ = record.alleles;
    missingReplaced_ += record.missingReplaced;
    // The block holds them until the next record is asked for.
    if (record.bits) {
        setBitRow(record.codes);
    } else {
        setCodesElsewhere(record.codes);
    }
    return true;
}

// The record the decoder holds becomes the current one; the first also
// fixes the samples and the number of codes.
void VcfRecords::takeDecoded() {
    setChrom(decoder_->chrom().data(), decoder_->chrom().size());
    position_ = decoder_->position();
    alleles_ = decoder_->alleles();
    missingReplaced_ = decoder_->missingReplaced();
    if (samples_.samples() == 0) {
        decoder_->addSamples(samples_);
        codes_.resize(static_cast<std::size_t>(decoder_->haplotypes()));
    }
}


}  // namespace

std::unique_ptr<RecordInput> openVcf(hFILE* hfile, const std::string& path,
                                     const std::string& name, const VcfOptions& options) {
    return std::unique_ptr<RecordInput>(new VcfRecords(hfile, path, name, options));
}

}  // namespace corvan

