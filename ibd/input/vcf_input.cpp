#include "vcf_input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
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

#include "deflate_decoder.h"
#include "errors.h"
#include "record_decoder.h"
#include "thread_plan.h"
#include "vcf_blocks.h"
#include "vcf_header.h"

namespace corvan {

namespace {

// The lines of a compressed VCF's text after its header, as htslib's
// hts_getline cuts them, read past htslib (CompressedText): the length of
// the next line, without a '\r' before its line feed; -1 at the end of the
// input, less on damage (after which nothing more is read). The text after
// the last line end is a line of its own at the end of the input, but not
// before damage, nor before an end without BGZF's end-of-file block: there
// it was cut, and is no record. htslib's own reader looks at a byte at a
// time; here memchr finds the line ends in each chunk of text, a bgzip
// block or htslib's block of a gzip stream.
class CompressedLines {
public:
    CompressedLines(htsFile* file, hFILE* raw) {
        std::string start;
        text_.reset(new CompressedText(file, raw, start));
        chunk_.assign(start.begin(), start.end());
        length_ = chunk_.size();
    }

    int next(kstring_t& line);
    // Whether the threads can read on from where this reader is: nothing
    // after the text at hand has been read yet.
    bool canHandOver() const { return !damaged_ && following_ == Ending::more; }
    // The text at hand, not yet handed out.
    std::string rest() const { return std::string(chunk_.data() + at_, length_ - at_); }
    CompressedText& text() { return *text_; }

private:
    bool fill();

    std::unique_ptr<CompressedText> text_;
    DeflateDecoder inflater_;
    std::vector<unsigned char> compressed_;
    std::vector<std::size_t> ends_;
    std::vector<char> chunk_;
    std::size_t at_ = 0;
    std::size_t length_ = 0;
    // What follows the chunk, and whether damage has been handed out.
    Ending following_ = Ending::more;
    bool damaged_ = false;
};

int CompressedLines::next(kstring_t& line) {
    line.l = 0;
    if (damaged_) return -2;
    bool ended = false;
    while (!ended) {
        if (at_ == length_ && !fill()) {
            damaged_ = following_ == Ending::damaged;
            if (damaged_) return -2;
            if (line.l == 0) return -1;
            break;
        }
        const char* const text = chunk_.data() + at_;
        const std::size_t left = length_ - at_;
        const void* end = std::memchr(text, '\n', left);
        const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : left;
        ended = end != nullptr;
        if (ks_resize(&line, line.l + length + 2) < 0) throw std::bad_alloc();
        std::memcpy(line.s + line.l, text, length);
        line.l += length;
        at_ += length + (ended ? 1 : 0);
    }
    if (ended && line.l > 0 && line.s[line.l - 1] == '\r') --line.l;
    line.s[line.l] = '\0';
    return line.l <= INT_MAX ? static_cast<int>(line.l) : INT_MAX;
}

// The next chunk of text: whether there is one. Empty bgzip blocks are
// passed over, as htslib passes them; the text of the blocks before a
// damaged one comes first.
bool CompressedLines::fill() {
    at_ = length_ = 0;
    while (length_ == 0 && following_ == Ending::more) {
        if (text_->streamed()) {
            if (chunk_.size() < kBgzipBlockData) chunk_.resize(kBgzipBlockData);
            const ssize_t got = text_->readStreamed(chunk_.data(), kBgzipBlockData);
            if (got > 0) length_ = static_cast<std::size_t>(got);
            if (got <= 0) following_ = got == 0 ? Ending::end : Ending::damaged;
            continue;
        }
        compressed_.clear();
        ends_.clear();
        following_ = text_->readBlocks(compressed_, ends_, 1);
        if (chunk_.size() < ends_.size() * kBgzipBlockData) chunk_.resize(ends_.size() * kBgzipBlockData);
        std::size_t begin = 0;
        for (const std::size_t end : ends_) {
            std::size_t inflated;
            if (!CompressedText::inflate(inflater_, compressed_.data() + begin, compressed_.data() + end,
                                         chunk_.data() + length_, inflated)) {
                following_ = Ending::damaged;
                break;
            }
            length_ += inflated;
            begin = end;
        }
    }
    return length_ > 0;
}

// A lone '.' tells no ploidy. With --missing-as-ref, where the first record
// has one, the records after it are read ahead (and kept, to be decoded in
// turn) until each such sample has a genotype that tells its ploidy, up to
// this many bytes of them; a sample that has none by then is diploid.
constexpr std::size_t kPloidyLookAhead = 16 << 20;

// Where an index of path would be, as bcftools index and tabix write it, in
// the order htslib looks for them: the .csi first, also for a bgzipped VCF.
std::vector<std::string> indexPaths(const std::string& path, bool binary) {
    if (binary) return {path + ".csi"};
    return {path + ".csi", path + ".tbi"};
}

// The name with a "chr" prefix, or without the one it has.
std::string otherChrName(const std::string& name) {
    return name.compare(0, 3, "chr") == 0 ? name.substr(3) : "chr" + name;
}

// The contigs of an index, as a message lists them: the first 20.
std::string contigList(const char** names, int count) {
    if (count == 0) return "none";
    constexpr int kShown = 20;
    std::string list;
    for (int i = 0; i < std::min(count, kShown); ++i) {
        list += (i > 0 ? ", " : "") + std::string(names[i]);
    }
    if (count > kShown) list += " and " + std::to_string(count - kShown) + " more";
    return list;
}

class VcfRecords : public RecordInput {
public:
    VcfRecords(hFILE* hfile, const std::string& path, const std::string& name,
               const VcfOptions& options);
    ~VcfRecords() override { release(); }

    bool next() override;
    long long bytesRead() const override {
        if (blocks_) return blocks_->bytesRead();
        if (lines_) return static_cast<long long>(htell(raw_));
        // htslib's reading threads move the raw file on; the compressed
        // offset of the block at hand is this thread's own.
        if (file_->format.compression == bgzf) {
            return static_cast<long long>(bgzf_tell(file_->fp.bgzf) >> 16);
        }
        return static_cast<long long>(htell(raw_));
    }
    std::vector<std::string> warnings() const override;

private:
    void readHeader(const std::string& path, const VcfOptions& options);
    void release();
    void openRegion(const std::string& path);
    std::string regionOfFile() const;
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
    // The lines of compressed text without --region.
    std::unique_ptr<CompressedLines> lines_;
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
        if (hts_get_format(file_)->compression != no_compression) {
            lines_.reset(new CompressedLines(file_, raw_));
        }
        if (options.threads > 1) {
            textThreads_ = threadPlan(options.threads).textParsing;
            textOutOfMemory_ = std::make_exception_ptr(OutOfMemory(
                "out of memory: reading " + name_ + " on " + std::to_string(options.threads) +
                " threads: give fewer --threads or a smaller --block-bytes, or raise the limit on "
                "virtual memory (ulimit -v)"));
        }
    }
    // BCF, and text with a region, are inflated by htslib on this thread:
    // its threaded reader drops the blocks it has read ahead when it meets
    // damage, and goes on after it, so that a damaged file would stop
    // elsewhere than on one thread.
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
    lines_.reset();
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
    const std::string query = regionOfFile();
    iterator_ = binary_ ? bcf_itr_querys(index_, header_, query.c_str())
                        : tbx_itr_querys(tabix_, query.c_str());
    if (!iterator_) throw InputError(name_ + ": --region " + region_ + " is not CHROM[:BEG-END]");
}

// The region as the file names its chromosome, which the region may give
// with or without a "chr" prefix, as the map's chromosomes match. The
// chromosome is the region up to its last ':' or, where that names no
// contig, the whole region (a contig's name may hold a ':').
std::string VcfRecords::regionOfFile() const {
    int count = 0;
    const char** names =
        binary_ ? bcf_index_seqnames(index_, header_, &count) : tbx_seqnames(tabix_, &count);
    const std::unique_ptr<const char*, void (*)(void*)> owned(names, std::free);
    const auto named = [&](const std::string& chrom) {
        return std::any_of(names, names + count, [&](const char* name) { return chrom == name; });
    };
    const std::string beforeColon = region_.substr(0, region_.rfind(':'));
    for (const std::string& chrom : {beforeColon, region_}) {
        if (named(chrom)) return region_;
        const std::string other = otherChrName(chrom);
        if (named(other)) return other + region_.substr(chrom.size());
    }
    throw InputError("no chromosome '" + beforeColon + "' in " + name_ +
                     "; its contigs: " + contigList(names, count));
}

std::vector<std::string> VcfRecords::warnings() const {
    std::vector<std::string> warnings = decoder_->warnings();
    warnings.insert(warnings.end(), warnings_.begin(), warnings_.end());
    return warnings;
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
    // what follows has been read already (to the end of the input, or found
    // damaged), which the lines read here then report.
    if (!aheadText_.empty()) return true;
    if (textThreads_ > 0 && (aheadEnd_ != 0 || (lines_ && !lines_->canHandOver()))) textThreads_ = 0;
    if (textThreads_ > 0) {
        try {
            blocks_.reset(new VcfTextBlocks(file_, raw_, lines_ ? &lines_->text() : nullptr,
                                            lines_ ? lines_->rest() : std::string(), *decoder_,
                                            textThreads_, blockBytes_));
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
    if (lines_) return lines_->text().missingEofBlock();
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
                        : lines_  ? lines_->next(line_)
                                  : hts_getline(file_, KS_SEP_LINE, &line_);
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

