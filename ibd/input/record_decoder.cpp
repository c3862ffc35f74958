#include "record_decoder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "kernels.h"
#include "match.h"
#include "vcf_header.h"

namespace corvan {

namespace {

// Up to this many alleles of a genotype are kept; more than two is an error
// anyway.
constexpr int kGenotypeRoom = 4;

}  // namespace

// A genotype as read: allele indices (-1 for missing) and whether each
// allele after the first follows a '|'.
struct Genotype {
    int allele[kGenotypeRoom];
    bool phased[kGenotypeRoom];
    int count = 0;
};

namespace {

std::string genotypeText(const Genotype& g) {
    std::string text;
    for (int i = 0; i < g.count; ++i) {
        if (i > 0) text += g.phased[i] ? '|' : '/';
        text += g.allele[i] < 0 ? std::string(".") : std::to_string(g.allele[i]);
    }
    return text;
}

std::string plural(long long n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The samples the run keeps, in file order: every sample of the header, or
// those of --samples, less those of --exclude-samples. Names of --samples
// that the file lacks are an error, all listed; names of --exclude-samples,
// a warning into warnings (one list may serve several cohorts), or with
// --strict-samples an error.
std::vector<int> keptSamples(const bcf_hdr_t* header, const VcfOptions& options,
                             const std::string& name, std::vector<std::string>& warnings) {
    const int n = bcf_hdr_nsamples(header);
    // The header's own dictionary of sample names.
    auto indexOf = [&](const std::string& sample) {
        return bcf_hdr_id2int(header, BCF_DT_SAMPLE, sample.c_str());
    };
    std::vector<char> keep(static_cast<std::size_t>(n), options.keepGiven ? 0 : 1);
    auto mark = [&](const std::vector<std::string>& names, char value, const char* option,
                    bool strict) {
        std::string unknown;
        int count = 0;
        for (const std::string& sample : names) {
            const int found = indexOf(sample);
            if (found >= 0) {
                keep[static_cast<std::size_t>(found)] = value;
            } else if (++count <= 10) {
                // Quoted: a name may end in a space.
                unknown += (count > 1 ? ", '" : "'") + sample + "'";
            }
        }
        if (count > 10) unknown += " and " + std::to_string(count - 10) + " more";
        if (count == 0) return;
        const std::string message = name + ": " + plural(count, "sample") + " of " + option +
                                    " not in the file: " + unknown;
        if (strict) throw InputError(message);
        warnings.push_back(message + " (with --strict-samples, an error)");
    };
    if (options.keepGiven) mark(options.keep, 1, "--samples", true);
    mark(options.exclude, 0, "--exclude-samples", options.strictSamples);
    std::vector<int> kept;
    for (int s = 0; s < n; ++s) {
        if (keep[static_cast<std::size_t>(s)]) kept.push_back(s);
    }
    if (n == 0) throw InputError(name + ": the file has no samples: it holds no genotypes");
    if (kept.empty()) throw InputError(name + ": no samples are left after --samples and --exclude-samples");
    return kept;
}

// The end of the tab-separated column that starts at p.
const char* columnEnd(const char* p) {
    while (*p != '\t' && *p != '\0') ++p;
    return p;
}

// The end of the column that starts at p, in text that ends at end.
const char* columnEnd(const char* p, const char* end) {
    const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
    return tab ? static_cast<const char*>(tab) : end;
}

// The place of GT among the ':'-separated FORMAT keys [p, end), or -1.
int gtIndexOf(const char* p, const char* end) {
    int key = 0;
    for (const char* k = p; k < end; ++key) {
        const char* keyEnd = k;
        while (keyEnd < end && *keyEnd != ':') ++keyEnd;
        if (keyEnd - k == 2 && k[0] == 'G' && k[1] == 'T') return key;
        k = keyEnd + 1;
    }
    return -1;
}

// Whether a genotype tells its sample's ploidy: a lone '.' does not.
bool tellsPloidy(const Genotype& g) { return g.count > 1 || (g.count == 1 && g.allele[0] >= 0); }

// The GT values of one sample in BCF: (allele + 1) << 1 | phased, 0 for a
// missing allele, the vector end after the last allele of a shorter
// genotype.
template <class T>
void decodeGenotype(const std::uint8_t* p, int width, T vectorEnd, Genotype& g) {
    g.count = 0;
    for (int i = 0; i < width && g.count < kGenotypeRoom; ++i) {
        T value;
        std::memcpy(&value, p + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        if (value == vectorEnd) break;
        g.allele[g.count] = (static_cast<int>(value) >> 1) - 1;
        g.phased[g.count] = (value & 1) != 0;
        ++g.count;
    }
}

}  // namespace

RecordDecoder::RecordDecoder(const std::string& name, const bcf_hdr_t* header,
                             const VcfOptions& options)
    : name_(name),
      header_(header),
      missingAsRef_(options.missingAsRef),
      gtId_(bcf_hdr_id2int(header, BCF_DT_ID, "GT")),
      headerSamples_(bcf_hdr_nsamples(header)),
      sampleOf_(keptSamples(header, options, name, warnings_)) {
    keptOf_.assign(static_cast<std::size_t>(headerSamples_), -1);
    for (std::size_t k = 0; k < sampleOf_.size(); ++k) {
        keptOf_[static_cast<std::size_t>(sampleOf_[k])] = static_cast<int>(k);
    }
    ploidy_.assign(sampleOf_.size(), 0);
    untold_ = static_cast<int>(sampleOf_.size());
    offset_.assign(sampleOf_.size(), 0);
}

void RecordDecoder::addSamples(SampleTable& samples) const {
    for (std::size_t k = 0; k < sampleOf_.size(); ++k) {
        samples.add(header_->samples[sampleOf_[k]], ploidy_[k]);
    }
}

void RecordDecoder::fail(const std::string& what) const {
    failText(recordRef(name_, chrom_, position_) + what, lineLength_);
}

// Throws message, unless the line holds a NUL byte in its first checked
// bytes: the decoder reads a NUL as the line's end, and the fault it found
// is then that byte.
void RecordDecoder::failText(const std::string& message, std::size_t checked) const {
    const void* nul = line_ ? std::memchr(line_, '\0', std::min(checked, lineLength_)) : nullptr;
    if (nul) failNul(static_cast<const char*>(nul));
    throw InputError(message);
}

// The message names the record as far as it was read before the byte.
void RecordDecoder::failNul(const char* nul) const {
    const int column = 1 + static_cast<int>(std::count(line_, nul, '\t'));
    std::string where;
    if (column == 1) {
        where = name_ + ": a NUL byte in a record's CHROM column";
    } else if (column == 2) {
        where = name_ + ": " + chrom_ + ": a NUL byte in the POS column";
    } else {
        where = recordRef(name_, chrom_, position_) + "a NUL byte in column " +
                std::to_string(column);
        const int sample = column - 10;
        if (sample >= 0 && sample < headerSamples_) {
            where += std::string(" (sample ") + header_->samples[sample] + ")";
        }
    }
    throw InputError(where + ": " + kNotVcfText);
}

void RecordDecoder::failSample(int kept, const std::string& what) const {
    fail(std::string("sample ") + header_->samples[sampleOf_[static_cast<std::size_t>(kept)]] +
         ": " + what);
}

void RecordDecoder::startRecord(int alleles) {
    if (alleles > kMaxAlleleCodes) {
        fail("the record has " + std::to_string(alleles) + " alleles, more than the " +
             std::to_string(kMaxAlleleCodes) + " that corvan-ibd can sweep");
    }
    alleles_ = alleles;
}

void RecordDecoder::finishRecord() {
    if (!first_) return;
    first_ = false;
    allDiploid_ = static_cast<int>(sampleOf_.size()) == headerSamples_ &&
                  haplotypes_ == 2 * headerSamples_;
}

// Checks one kept sample's genotype and stores its codes. The first record
// sets each sample's ploidy; a lone "." stands for every allele of a sample.
void RecordDecoder::store(int kept, Genotype& g) {
    const std::size_t k = static_cast<std::size_t>(kept);
    const Genotype given = g;  // as written, for a message; text only on a fault
    if (g.count > 2) {
        failSample(kept, "the genotype " + genotypeText(given) +
                             " has more than two alleles: corvan-ibd takes haploid and diploid "
                             "samples only");
    }
    if (first_) {
        // A lone '.' tells no ploidy: the sample has the one learned from
        // the records after, or none was, two.
        if (tellsPloidy(g)) {
            ploidy_[k] = g.count;
        } else if (ploidy_[k] == 0) {
            ploidy_[k] = 2;
        }
        offset_[k] = haplotypes_;
        haplotypes_ += ploidy_[k];
    }
    if (g.count == 1 && g.allele[0] < 0 && ploidy_[k] == 2) {
        g.count = 2;
        g.allele[1] = -1;
        g.phased[1] = true;
    }
    if (g.count != ploidy_[k]) {
        failSample(kept, "the genotype " + genotypeText(given) + " has " + plural(g.count, "allele") +
                             ", but the sample's first record has " +
                             std::to_string(ploidy_[k]) +
                             ": a sample's ploidy must be the same at every record");
    }
    for (int i = 0; i < g.count; ++i) {
        if (g.allele[i] >= 0) continue;
        if (!missingAsRef_) {
            failSample(kept, "the genotype " + genotypeText(given) +
                                 " has a missing allele: give --missing-as-ref to read it as "
                                 "the reference allele, or impute the file first");
        }
        g.allele[i] = 0;
        ++missingReplaced_;
    }
    if (g.count == 2 && !g.phased[1] && g.allele[0] != g.allele[1]) {
        failSample(kept, "the genotype " + genotypeText(given) +
                             " is unphased: corvan-ibd needs phased genotypes such as 0|1; "
                             "phase the file first");
    }
    for (int i = 0; i < g.count; ++i) {
        if (g.allele[i] >= alleles_) {
            failSample(kept, "the genotype " + genotypeText(given) + " names allele " +
                                 std::to_string(g.allele[i]) + ", but the record has " +
                                 plural(alleles_, "allele") + " (REF and its ALT alleles)");
        }
        codes_[static_cast<std::size_t>(offset_[k] + i)] = static_cast<unsigned char>(g.allele[i]);
    }
}

// A genotype that tells the ploidy of a sample whose ploidy is untold sets
// it; one of more than two alleles fails when the record is decoded.
void RecordDecoder::learn(int kept, const Genotype& g) {
    int& ploidy = ploidy_[static_cast<std::size_t>(kept)];
    if (ploidy != 0 || !tellsPloidy(g)) return;
    ploidy = std::min(g.count, 2);
    --untold_;
}

// ---------------------------------------------------------------- VCF text

void RecordDecoder::parseLine(const char* line, std::size_t length, unsigned char* codes) {
    line_ = line;
    lineLength_ = length;
    codes_ = codes;
    const char* p = line;
    const char* end = columnEnd(p);
    assignIfChanged(chrom_, p, static_cast<std::size_t>(end - p));
    if (*end != '\t') {
        failText(name_ + ": " + chrom_ +
                     ": the record has only a CHROM column: a VCF record needs at least 8 "
                     "tab-separated columns",
                 length);
    }
    if (end == p) {
        failText(name_ + ": the record with POS '" + std::string(end + 1, columnEnd(end + 1)) +
                     "' has an empty CHROM column: each record needs the name of its chromosome",
                 length);
    }
    p = end + 1;
    char* number;
    const long position = std::strtol(p, &number, 10);
    if (number == p || *number != '\t' || position < 1 || position > INT_MAX) {
        // A NUL byte after the POS column is not what is wrong with it.
        failText(name_ + ": " + chrom_ + ": the POS column is '" + std::string(p, columnEnd(p)) +
                     "', not a position from 1 to " + std::to_string(INT_MAX),
                 static_cast<std::size_t>(columnEnd(p) - line) + 1);
    }
    position_ = static_cast<int>(position);
    // ID, REF, ALT, QUAL, FILTER, INFO; the ALT alleles are the commas plus
    // one, none when ALT is ".".
    p = number + 1;
    int alleles = 1;
    for (int column = 3; column <= 8; ++column) {
        end = columnEnd(p);
        if (column == 5 && !(end - p == 1 && *p == '.')) {
            ++alleles;
            for (const char* c = p; c != end; ++c) alleles += *c == ',';
        }
        if (*end != '\t' && column < 8) {
            fail("the record has " + std::to_string(column) +
                 " columns: a VCF record needs at least 8 tab-separated columns");
        }
        p = end + (*end == '\t');
    }
    startRecord(alleles);
    if (*end != '\t') fail("the record has no FORMAT column: corvan-ibd reads the genotypes from GT");
    // FORMAT: where GT is among its keys.
    end = columnEnd(p);
    const int gtIndex = gtIndexOf(p, end);
    if (gtIndex < 0) fail("the record has no GT field: corvan-ibd reads the genotypes from GT");
    if (*end != '\t') {
        fail("the record has no sample columns, but the header names " +
             plural(headerSamples_, "sample"));
    }
    if (end - p == 2 && decodeUniformText(end + 1)) return;
    p = parseSamples(end + 1, gtIndex);
    if (p != line_ + lineLength_) {
        fail("the record has more sample columns than the " + plural(headerSamples_, "sample") +
             " of the header");
    }
    finishRecord();
}

bool RecordDecoder::learnPloidy(const char* line, std::size_t length) {
    const char* const end = line + length;
    const char* p = line;
    for (int column = 1; column <= 8; ++column) {
        p = columnEnd(p, end);
        if (p == end) return untold_ > 0;
        ++p;
    }
    const char* column = columnEnd(p, end);
    const int gtIndex = gtIndexOf(p, column);
    if (gtIndex < 0) return untold_ > 0;
    for (int s = 0; s < headerSamples_ && column != end; ++s) {
        const char* field = column + 1;
        column = columnEnd(field, end);
        const int kept = keptOf_[static_cast<std::size_t>(s)];
        if (kept < 0) continue;
        for (int i = 0; i < gtIndex && field != column; ++i) {
            const void* colon = std::memchr(field, ':', static_cast<std::size_t>(column - field));
            field = colon ? static_cast<const char*>(colon) + 1 : column;
        }
        if (field == column) continue;  // no GT, or an empty one
        const void* colon = std::memchr(field, ':', static_cast<std::size_t>(column - field));
        const char* const fieldEnd = colon ? static_cast<const char*>(colon) : column;
        if (fieldEnd == field) continue;
        Genotype g;
        g.count = 1 + static_cast<int>(std::count_if(
                          field, fieldEnd, [](char c) { return c == '|' || c == '/'; }));
        g.allele[0] = fieldEnd - field == 1 && *field == '.' ? -1 : 0;
        learn(kept, g);
    }
    return untold_ > 0;
}

// The sample columns at p when each is exactly d|d, with digits below the
// record's allele count; false, with nothing decided, when they are not.
bool RecordDecoder::decodeUniformText(const char* p) {
    const std::size_t n = static_cast<std::size_t>(headerSamples_);
    const std::size_t rest = lineLength_ - static_cast<std::size_t>(p - line_);
    if (!allDiploid_ || rest != 4 * n - 1) return false;
    // At least 1: a text record has its REF allele.
    const unsigned limit = static_cast<unsigned>(alleles_ < 10 ? alleles_ : 10);
    return kernels().decodePhasedDigits(reinterpret_cast<const unsigned char*>(p), n, limit,
                                        codes_);
}

// Reads the sample columns that start at p; returns the end of the last.
// A kept diploid sample whose GT is first and reads d|d, with digits below
// the record's allele count, is decoded on the spot; everything else goes
// through readGenotype and store.
const char* RecordDecoder::parseSamples(const char* p, int gtIndex) {
    const unsigned digitLimit = static_cast<unsigned>(alleles_ < 10 ? alleles_ : 10);
    unsigned char* codes = codes_;
    const int* keptOf = keptOf_.data();
    const int* ploidy = ploidy_.data();
    const int* offset = offset_.data();
    const bool fast = gtIndex == 0 && !first_;
    for (int s = 0; s < headerSamples_; ++s) {
        if (s > 0) {
            if (*p != '\t') {
                fail("the record has " + plural(s, "sample column") + ", but the header names " +
                     plural(headerSamples_, "sample"));
            }
            ++p;
        }
        const int kept = keptOf[s];
        if (kept < 0) {
            p = columnEnd(p);
            continue;
        }
        if (fast && ploidy[kept] == 2) {
            // Each byte is read only once the ones before it are known not
            // to end the line.
            const unsigned a = static_cast<unsigned char>(p[0]) - unsigned('0');
            if (a < digitLimit && p[1] == '|' &&
                static_cast<unsigned>(static_cast<unsigned char>(p[2]) - unsigned('0')) < digitLimit &&
                (p[3] == '\t' || p[3] == '\0' || p[3] == ':')) {
                const unsigned b = static_cast<unsigned char>(p[2]) - unsigned('0');
                codes[offset[kept]] = static_cast<unsigned char>(a);
                codes[offset[kept] + 1] = static_cast<unsigned char>(b);
                p += 3;
                if (*p == ':') p = columnEnd(p);
                continue;
            }
        }
        const char* field = p;
        bool present = true;
        for (int i = 0; i < gtIndex && present; ++i) {
            while (*field != ':' && *field != '\t' && *field != '\0') ++field;
            present = *field == ':';
            ++field;
        }
        Genotype g;
        if (present) {
            readGenotype(field, kept, g);
        } else {
            // The sample's column ends before its GT: a missing genotype.
            g.allele[0] = -1;
            g.phased[0] = true;
            g.count = 1;
        }
        store(kept, g);
        p = columnEnd(p);
    }
    return p;
}

// Reads the GT value at p of a kept sample into g; returns its end.
const char* RecordDecoder::readGenotype(const char* p, int kept, Genotype& g) {
    const char* start = p;
    auto bad = [&]() {
        const char* end = p;
        while (*end != ':' && *end != '\t' && *end != '\0') ++end;
        failSample(kept, "the GT value '" + std::string(start, end) +
             "' is not a genotype: alleles are numbers or '.', separated by '|' or '/'");
    };
    g.count = 0;
    bool phased = true;
    for (;;) {
        int allele = -1;
        if (*p == '.') {
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            long value = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                value = value * 10 + (*p - '0');
                if (value > INT_MAX) bad();
            }
            allele = static_cast<int>(value);
        } else {
            bad();
        }
        if (g.count < kGenotypeRoom) {
            g.allele[g.count] = allele;
            g.phased[g.count] = phased;
        }
        ++g.count;
        if (*p != '|' && *p != '/') break;
        phased = *p == '|';
        ++p;
    }
    if (*p != ':' && *p != '\t' && *p != '\0') bad();
    g.count = std::min(g.count, kGenotypeRoom);
    return p;
}

// ---------------------------------------------------------------- BCF

// Two 8-bit GT values per sample, each a present allele below the allele
// count, the second phased; false, with nothing decided, when they are not.
// Written as plain passes over bytes and byte pairs, which the compiler
// turns into vector code.
bool RecordDecoder::decodeUniformBinary(const std::uint8_t* gt) {
    if (!allDiploid_) return false;
    const std::size_t n = 2 * static_cast<std::size_t>(headerSamples_);
    // 8-bit values hold alleles up to 62.
    const std::uint8_t limit = static_cast<std::uint8_t>(alleles_ < 63 ? alleles_ : 63);
    unsigned char* codes = codes_;
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t value = gt[i];
        // A negative value (the vector end, say) has its top bit set; a
        // missing allele wraps to a code of 255.
        const std::uint8_t code = static_cast<std::uint8_t>((value >> 1) - 1);
        bad |= static_cast<std::uint8_t>((value & 0x80) | (code >= limit));
        codes[i] = code;
    }
    for (std::size_t i = 1; i < n; i += 2) bad |= static_cast<std::uint8_t>(~gt[i] & 1);
    return bad == 0;
}

// The GT values of a record as bcf_read left it, with their type and width,
// from its FORMAT block: per field its key, its type and width, then the
// values of every sample. nullptr when it has none.
const std::uint8_t* RecordDecoder::findGt(const bcf1_t* r, int& width, int& type) const {
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(r->indiv.s);
    for (int f = 0; f < static_cast<int>(r->n_fmt); ++f) {
        const int key = static_cast<int>(bcf_dec_typed_int1(p, &p));
        width = bcf_dec_size(p, &p, &type);
        if (key == gtId_) return p;
        p += static_cast<std::size_t>(headerSamples_) * static_cast<std::size_t>(width)
             << bcf_type_shift[type];
    }
    return nullptr;
}

namespace {

// The genotype of one sample's GT values in BCF, of a type that stores
// integers.
void binaryGenotype(const std::uint8_t* values, int width, int type, Genotype& g) {
    if (type == BCF_BT_INT8) {
        decodeGenotype<std::int8_t>(values, width, bcf_int8_vector_end, g);
    } else if (type == BCF_BT_INT16) {
        decodeGenotype<std::int16_t>(values, width, bcf_int16_vector_end, g);
    } else {
        decodeGenotype<std::int32_t>(values, width, bcf_int32_vector_end, g);
    }
}

bool isIntegerType(int type) {
    return type == BCF_BT_INT8 || type == BCF_BT_INT16 || type == BCF_BT_INT32;
}

}  // namespace

bool RecordDecoder::learnPloidy(const bcf1_t* r) {
    int width = 0;
    int type = 0;
    const std::uint8_t* gt = static_cast<int>(r->n_sample) == headerSamples_
                                 ? findGt(r, width, type)
                                 : nullptr;
    if (!gt || !isIntegerType(type)) return untold_ > 0;
    const std::size_t stride = static_cast<std::size_t>(width) << bcf_type_shift[type];
    for (int s = 0; s < headerSamples_; ++s) {
        const int kept = keptOf_[static_cast<std::size_t>(s)];
        if (kept < 0) continue;
        Genotype g;
        binaryGenotype(gt + static_cast<std::size_t>(s) * stride, width, type, g);
        learn(kept, g);
    }
    return untold_ > 0;
}

void RecordDecoder::decodeBinary(const bcf1_t* r, unsigned char* codes) {
    codes_ = codes;
    line_ = nullptr;
    if (r->rid < 0 || r->rid >= header_->n[BCF_DT_CTG]) {
        throw InputError(name_ + ": a record names chromosome number " + std::to_string(r->rid) +
                         ", which the header does not have");
    }
    const char* chrom = bcf_hdr_id2name(header_, r->rid);
    assignIfChanged(chrom_, chrom, std::strlen(chrom));
    if (chrom_.empty()) {
        throw InputError(name_ + ": the record with POS '" + std::to_string(r->pos + 1) +
                         "' has an empty CHROM: each record needs the name of its chromosome");
    }
    if (r->pos + 1 > INT_MAX) {
        throw InputError(name_ + ": " + chrom_ + ": the position " + std::to_string(r->pos + 1) +
                         " is beyond " + std::to_string(INT_MAX));
    }
    position_ = static_cast<int>(r->pos + 1);
    startRecord(r->n_allele);
    if (static_cast<int>(r->n_sample) != headerSamples_) {
        fail("the record has " + plural(r->n_sample, "sample") + ", but the header names " +
             plural(headerSamples_, "sample"));
    }
    int width = 0;
    int type = 0;
    const std::uint8_t* gt = findGt(r, width, type);
    if (!gt) fail("the record has no GT field: corvan-ibd reads the genotypes from GT");
    if (!isIntegerType(type)) fail("the GT field is not stored as integers");
    if (type == BCF_BT_INT8 && width == 2 && decodeUniformBinary(gt)) return;
    const std::size_t stride = static_cast<std::size_t>(width) << bcf_type_shift[type];
    const bool fast = type == BCF_BT_INT8 && width == 2 && !first_;
    const int alleleLimit = alleles_;
    for (int s = 0; s < headerSamples_; ++s) {
        const int kept = keptOf_[static_cast<std::size_t>(s)];
        if (kept < 0) continue;
        const std::uint8_t* values = gt + static_cast<std::size_t>(s) * stride;
        if (fast && ploidy_[static_cast<std::size_t>(kept)] == 2) {
            // Both alleles present (codes 2 and up), below the allele count,
            // and the second one phased.
            const int a = (values[0] >> 1) - 1;
            const int b = (values[1] >> 1) - 1;
            if (a >= 0 && b >= 0 && a < alleleLimit && b < alleleLimit && (values[1] & 1) &&
                values[0] < 0x80 && values[1] < 0x80) {
                const int at = offset_[static_cast<std::size_t>(kept)];
                codes[at] = static_cast<unsigned char>(a);
                codes[at + 1] = static_cast<unsigned char>(b);
                continue;
            }
        }
        Genotype g;
        binaryGenotype(values, width, type, g);
        if (g.count == 0) {
            g.allele[0] = -1;
            g.phased[0] = true;
            g.count = 1;
        }
        store(kept, g);
    }
    finishRecord();
}


}  // namespace corvan
