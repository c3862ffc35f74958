#include "vcf_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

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
// less on damage, the text before the damage first a line of its own
// (after which nothing more is read). htslib's own looks at a byte at a
// time, a sixth of a one-thread run on 5,000 haplotypes; here memchr finds
// the line ends in the block that htslib has inflated. The block's offsets
// are kept as htslib keeps them, since the threads' reader takes over the
// rest of the block from them; the block's address, which only the
// progress line reads, moves on when the next block is read.
int readCompressedLine(BGZF* bgzf, kstring_t& line) {
    line.l = 0;
    if (bgzf->errcode != 0) return -2;
    bool ended = false;
    while (!ended) {
        if (bgzf->block_offset >= bgzf->block_length) {
            if (bgzf_read_block(bgzf) != 0) {
                if (line.l == 0) return -2;
                break;
            }
            if (bgzf->block_length == 0) {
                if (line.l == 0) return -1;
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

// The chromosome of a region CHROM[:BEG-END]: the region itself unless it
// ends in ':' and a range of positions.
std::string regionChrom(const std::string& region) {
    const std::size_t colon = region.rfind(':');
    if (colon == std::string::npos || colon + 1 == region.size() ||
        region.find_first_not_of("0123456789,-", colon + 1) != std::string::npos) {
        return region;
    }
    return region.substr(0, colon);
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

// The index file htslib loads for path, in the order it looks for them:
// the .csi, then for a bgzipped VCF the .tbi; "" when neither is there.
std::string indexPathOf(const std::string& path, bool binary, struct stat& status) {
    const std::string csi = path + ".csi";
    if (stat(csi.c_str(), &status) == 0) return csi;
    const std::string tbi = path + ".tbi";
    if (!binary && stat(tbi.c_str(), &status) == 0) return tbi;
    return "";
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

class VcfRecords : public RecordInput {
public:
    VcfRecords(hFILE* hfile, const std::string& path, const std::string& name,
               const VcfOptions& options);
    ~VcfRecords() override { release(); }

    bool next() override;
    long long bytesRead() const override {
        if (blocks_) return blocks_->bytesRead();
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
    void openRegion(const std::string& path, const std::string& region);
    std::string regionOfFile(const std::string& region) const;
    void checkIndexAge(const std::string& path);
    bool readText();
    bool readBinary();
    void takeDecoded();
    bool readBlocks();
    [[noreturn]] void failDamaged(const char* what) const;
    [[noreturn]] void failReadingHeader(const char* fault) const;

    hFILE* raw_;
    htsFile* file_ = nullptr;
    bcf_hdr_t* header_ = nullptr;
    bool binary_ = false;
    tbx_t* tabix_ = nullptr;
    hts_idx_t* index_ = nullptr;
    hts_itr_t* iterator_ = nullptr;
    kstring_t line_{0, 0, nullptr};
    bcf1_t* record_ = nullptr;
    std::unique_ptr<RecordDecoder> decoder_;
    // With several threads, a VCF text without --region: the records after
    // the first come from here, parsed on textThreads_.
    int textThreads_ = 0;
    std::size_t blockBytes_;
    std::unique_ptr<VcfTextBlocks> blocks_;
    // Memory running out for the text threads, made ahead, as OutOfMemory
    // says.
    std::exception_ptr textOutOfMemory_;
    std::vector<std::string> warnings_;
};

VcfRecords::VcfRecords(hFILE* hfile, const std::string& path, const std::string& name,
                       const VcfOptions& options)
    : RecordInput(name), raw_(hfile), blockBytes_(options.blockBytes) {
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
    if (!header_) failReadingHeader("the VCF header is damaged or incomplete");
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
    if (!options.region.empty()) openRegion(path, options.region);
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
    blocks_.reset();
    free(line_.s);
    line_.s = nullptr;
    decoder_.reset();
    if (header_) bcf_hdr_destroy(header_);
    header_ = nullptr;
    if (file_) hts_close(file_);
    file_ = nullptr;
}

void VcfRecords::openRegion(const std::string& path, const std::string& region) {
    if (path == "-") {
        throw InputError(name_ + ": --region needs an indexed file, and standard input has no index");
    }
    if (binary_) {
        index_ = bcf_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    } else if (hts_get_format(file_)->compression == bgzf) {
        tabix_ = tbx_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    }
    if (!index_ && !tabix_) {
        throw InputError(name_ + ": --region needs an index beside the file, and it has none: "
                         "index it with 'bcftools index' or 'tabix -p vcf' (a VCF must be "
                         "bgzipped first)");
    }
    checkIndexAge(path);
    const std::string query = regionOfFile(region);
    iterator_ = binary_ ? bcf_itr_querys(index_, header_, query.c_str())
                        : tbx_itr_querys(tabix_, query.c_str());
    if (!iterator_) {
        throw InputError(name_ + ": --region " + region + " is not CHROM[:BEG-END]");
    }
}

// The region as the file names its chromosome, which the region may give
// with or without a "chr" prefix, as the map's chromosomes match.
std::string VcfRecords::regionOfFile(const std::string& region) const {
    int count = 0;
    const char** names =
        binary_ ? bcf_index_seqnames(index_, header_, &count) : tbx_seqnames(tabix_, &count);
    const std::unique_ptr<const char*, void (*)(void*)> owned(names, std::free);
    const auto named = [&](const std::string& chrom) {
        return std::any_of(names, names + count, [&](const char* name) { return chrom == name; });
    };
    const std::string chrom = regionChrom(region);
    if (named(chrom)) return region;
    const std::string other = otherChrName(chrom);
    if (named(other)) return other + region.substr(chrom.size());
    throw InputError("no chromosome '" + chrom + "' in " + name_ +
                     "; its contigs: " + contigList(names, count));
}

// An index made before the file was last written may point past its
// records, or miss some.
void VcfRecords::checkIndexAge(const std::string& path) {
    struct stat data;
    struct stat index;
    const std::string indexPath = indexPathOf(path, binary_, index);
    if (indexPath.empty() || stat(path.c_str(), &data) != 0) return;
    if (earlier(index.st_mtim, data.st_mtim)) {
        warnings_.push_back(name_ + ": the index " + indexPath +
                            " is older than the file: if the file changed since, index it again");
    }
}

std::vector<std::string> VcfRecords::warnings() const {
    std::vector<std::string> warnings = decoder_->warnings();
    warnings.insert(warnings.end(), warnings_.begin(), warnings_.end());
    return warnings;
}

bool VcfRecords::next() {
    if (blocks_) return readBlocks();
    for (;;) {
        if (!(binary_ ? readBinary() : readText())) return false;
        // An index query also returns records that start before the region
        // and reach into it; the region holds the records that start in it.
        if (!iterator_ || position_ - 1 >= iterator_->beg) break;
    }
    // The first record has fixed the samples: the rest of the text can be
    // decoded on the threads, unless the block after it was found damaged
    // already, which the next line read here reports.
    if (textThreads_ > 0 && file_->format.compression != no_compression &&
        file_->fp.bgzf->errcode != 0) {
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

// htslib fails the same way whether the file is at fault or memory ran out;
// only errno tells them apart.
void VcfRecords::failReadingHeader(const char* fault) const {
    if (errno == ENOMEM) throw OutOfMemory("out of memory: reading the header of " + name_);
    throw InputError(name_ + ": " + fault);
}

void VcfRecords::failDamaged(const char* what) const {
    throw InputError(name_ + ": the " + what + " is damaged or truncated (after " +
                     (chrom_.empty() ? std::string("the header")
                                     : chrom_ + ":" + std::to_string(position_)) +
                     ")");
}

bool VcfRecords::readText() {
    for (;;) {
        const int got = iterator_ ? tbx_itr_next(file_, tabix_, iterator_, &line_)
                        : file_->format.compression == no_compression
                            ? hts_getline(file_, KS_SEP_LINE, &line_)
                            : readCompressedLine(file_->fp.bgzf, line_);
        if (got == -1) return false;
        if (got < -1) failDamaged("file");
        // The line reader has dropped a '\r' before a line feed; one more
        // goes, as does one that ends the input.
        if (line_.l > 0 && line_.s[line_.l - 1] == '\r') line_.s[--line_.l] = '\0';
        if (line_.l == 0 || line_.s[0] == '#') continue;
        decoder_->parseLine(line_.s, line_.l, codes_.data());
        takeDecoded();
        return true;
    }
}

bool VcfRecords::readBinary() {
    const int got = iterator_ ? bcf_itr_next(file_, iterator_, record_)
                              : bcf_read(file_, header_, record_);
    if (got == -1) return false;
    if (got < -1) failDamaged("BCF data");
    decoder_->decodeBinary(record_, codes_.data());
    takeDecoded();
    return true;
}

bool VcfRecords::readBlocks() {
    VcfTextBlocks::Record record;
    VcfTextBlocks::Got got;
    try {
        got = blocks_->next(record);
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(textOutOfMemory_);
    }
    if (got == VcfTextBlocks::Got::end) return false;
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

