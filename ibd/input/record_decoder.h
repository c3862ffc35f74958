// The decoding of VCF and BCF records into allele codes, with every check
// of a record: the text of a VCF line, or a BCF record as bcf_read left it.
// The genotypes are taken from GT alone, decoded here rather than by
// htslib's general record parser: in the common case of single-digit phased
// genotypes a sample costs a few byte comparisons.
#ifndef CORVAN_RECORD_DECODER_H
#define CORVAN_RECORD_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <htslib/vcf.h>

#include "ibd_input.h"
#include "vcf_options.h"

namespace corvan {

struct Genotype;

// Decodes records into allele codes and checks them, from the text of a VCF
// line or from a BCF record as bcf_read left it. The first record sets each
// kept sample's ploidy; from then on a copy decodes records as well as the
// original, which lets several threads decode the records of one file.
class RecordDecoder {
public:
    // Throws InputError when --samples names samples the header lacks (or
    // --exclude-samples does, with --strict-samples), or when the options
    // leave none.
    RecordDecoder(const std::string& name, const bcf_hdr_t* header, const VcfOptions& options);

    // The record line[0, length), followed by a '\0'. codes has room for the
    // codes of every haplotype: for two per kept sample at the first record.
    void parseLine(const char* line, std::size_t length, unsigned char* codes);
    void decodeBinary(const bcf1_t* record, unsigned char* codes);

    // Whether the first record has been decoded, which fixes each sample's
    // ploidy and the layout of the codes.
    bool samplesFixed() const { return !first_; }
    // Before that: learns from a record (the first or one after it) the
    // ploidy of the kept samples whose ploidy is still untold, from a
    // genotype other than a lone '.'; whether any is untold still. Reads
    // what it can and never fails: the record is checked when it is decoded.
    bool learnPloidy(const char* line, std::size_t length);
    bool learnPloidy(const bcf1_t* record);

    int haplotypes() const { return haplotypes_; }
    int roomForFirst() const { return 2 * static_cast<int>(sampleOf_.size()); }
    void addSamples(SampleTable& samples) const;
    const std::string& chrom() const { return chrom_; }
    int position() const { return position_; }
    int alleles() const { return alleles_; }
    long long missingReplaced() const { return missingReplaced_; }
    // What the run should say about the samples options.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    const char* parseSamples(const char* p, int gtIndex);
    bool decodeUniformText(const char* p);
    bool decodeUniformBinary(const std::uint8_t* gt);
    const char* readGenotype(const char* p, int kept, Genotype& g);
    void store(int kept, Genotype& g);
    void learn(int kept, const Genotype& g);
    const std::uint8_t* findGt(const bcf1_t* record, int& width, int& type) const;
    void startRecord(int alleles);
    void finishRecord();
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void failSample(int kept, const std::string& what) const;
    [[noreturn]] void failText(const std::string& message, std::size_t checked) const;
    [[noreturn]] void failNul(const char* nul) const;

    std::string name_;
    const bcf_hdr_t* header_;
    bool missingAsRef_;
    std::vector<std::string> warnings_;  // set before sampleOf_
    int gtId_;  // the header's number for GT, in BCF
    int headerSamples_;
    std::vector<int> keptOf_;    // per sample of the header: its place among the kept, or -1
    std::vector<int> sampleOf_;  // per kept sample: its place in the header
    // Per kept sample, from the first record: before it, 0 or the ploidy
    // learned from the records ahead, whose number of 0s is untold_.
    std::vector<int> ploidy_;
    int untold_ = 0;
    std::vector<int> offset_;    // per kept sample: its first haplotype
    bool first_ = true;
    int haplotypes_ = 0;
    // Every sample of the file is kept and diploid: haplotypes 2s and 2s+1
    // are sample s, and a record of single-digit phased genotypes is
    // decoded in one pass over its bytes.
    bool allDiploid_ = false;
    // The record at hand: its text, if it is a VCF line.
    const char* line_ = nullptr;
    std::size_t lineLength_ = 0;
    unsigned char* codes_ = nullptr;
    std::string chrom_;
    int position_ = 0;
    int alleles_ = 0;
    long long missingReplaced_ = 0;
};

}  // namespace corvan

#endif
