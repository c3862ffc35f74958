// The records that corvan-ibd sweeps, whatever file they come from: one
// allele code per haplotype at each record, with the record's chromosome and
// position, and the samples the haplotypes belong to.
#ifndef CORVAN_IBD_INPUT_H
#define CORVAN_IBD_INPUT_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "haplotype_labels.h"

namespace corvan {

// The samples in file order, each with one haplotype (haploid) or two;
// haplotypes are numbered from 0 in sample order. Names are kept in one
// block, so that a million samples cost a few MB, and the haplotypes'
// labels for the segment lines once, for all the writers.
class SampleTable {
public:
    void add(std::string_view name, int ploidy);

    int samples() const { return static_cast<int>(firstHaplotype_.size()); }
    int haplotypes() const { return static_cast<int>(sampleOf_.size()); }
    int sampleOf(int haplotype) const { return sampleOf_[static_cast<std::size_t>(haplotype)]; }
    // 1 or 2: the haplotype's place in its sample.
    int haplotypeNumber(int haplotype) const {
        return haplotype - firstHaplotype_[static_cast<std::size_t>(sampleOf(haplotype))] + 1;
    }
    std::string_view name(int sample) const {
        const std::size_t s = static_cast<std::size_t>(sample);
        const std::size_t begin = s == 0 ? 0 : nameEnd_[s - 1];
        return std::string_view(names_).substr(begin, nameEnd_[s] - begin);
    }
    const HaplotypeLabels& labels() const { return labels_; }

private:
    std::string names_;
    HaplotypeLabels labels_;
    std::vector<std::size_t> nameEnd_;
    std::vector<int> firstHaplotype_;
    std::vector<int> sampleOf_;
};

// Sets name to the length bytes at text, keeping it when they are the same,
// so that a record of the same chromosome costs no string of its own.
inline void assignIfChanged(std::string& name, const char* text, std::size_t length) {
    if (name.size() != length || name.compare(0, length, text, length) != 0) name.assign(text, length);
}

// "FILE: CHROM:POS: ", the start of a message about one record.
inline std::string recordRef(const std::string& file, const std::string& chrom, long long position) {
    return file + ": " + chrom + ":" + std::to_string(position) + ": ";
}

// A stream of records, each read and checked in full before it is handed
// out, so that a faulty record never reaches the sweep.
class RecordInput {
public:
    virtual ~RecordInput() = default;

    // Reads the next record; false at the end of the input. Throws
    // InputError for a record that is not right.
    virtual bool next() = 0;

    // The samples; complete once the first record has been read.
    const SampleTable& samples() const { return samples_; }
    const std::string& chrom() const { return chrom_; }
    int position() const { return position_; }
    int alleles() const { return alleles_; }
    // The allele code of each haplotype at the record, valid until the next
    // call of next.
    const unsigned char* codes() const {
        if (bitRow_ && !spread_) spreadBitRow();
        return elsewhere_ ? elsewhere_ : codes_.data();
    }
    // The same codes as a row of bits (RangeCodes's layout), where the input
    // holds them so, all of them 0 or 1; else nullptr.
    const unsigned char* bitRow() const { return bitRow_; }

    virtual long long bytesRead() const = 0;
    // What the run should say about the input once it has read all of it.
    virtual std::vector<std::string> warnings() const { return {}; }
    // Missing alleles read as the reference allele so far.
    long long missingReplaced() const { return missingReplaced_; }
    // What messages call the input.
    const std::string& name() const { return name_; }
    // Whether the records come from MaCS text, which has codes but no bases.
    virtual bool isMacs() const { return false; }

protected:
    explicit RecordInput(std::string name) : name_(std::move(name)) {}

    void setChrom(const char* text, std::size_t length) { assignIfChanged(chrom_, text, length); }
    // The record's codes: M bytes held by the input itself, or its row of
    // bits, spread into codes_ only when the bytes are asked for.
    void setCodesElsewhere(const unsigned char* codes) {
        elsewhere_ = codes;
        bitRow_ = nullptr;
    }
    void setBitRow(const unsigned char* row) {
        elsewhere_ = nullptr;
        bitRow_ = row;
        spread_ = false;
    }

    std::string name_;
    SampleTable samples_;
    std::string chrom_;
    int position_ = 0;
    int alleles_ = 0;
    // M bytes; for a row of bits, filled by codes().
    mutable std::vector<unsigned char> codes_;
    // The record's codes where an input holds them itself, instead of codes_.
    const unsigned char* elsewhere_ = nullptr;
    long long missingReplaced_ = 0;

private:
    void spreadBitRow() const;

    const unsigned char* bitRow_ = nullptr;
    mutable bool spread_ = false;
};

}  // namespace corvan

#endif
