// corvan-ibd --robust, step one: phase switches repaired and genotyping
// errors smoothed away as the sites stream past, before the engine sees
// them.
//
// At site k the haplotypes stand sorted by their final alleles before k,
// from k-1 back (the prefix order of the positional BWT, ties by index).
// The neighbours of haplotype h are the haplotypes up to `neighbours` places
// above and below it in that order that carry h's final alleles at the
// `context` sites before k. Sites with fewer than `context` sites on either
// side are left as they are. At the others, in this order:
//  - Repair: a diploid sample heterozygous at k (as read, repaired so far)
//    has switched phase when no neighbour of either of its haplotypes (but
//    the sample's other one) carries that haplotype's alleles from k to
//    k + context, and at least `switchSupport` carry the other haplotype's:
//    a switch moves each haplotype's relatives to the other one. Its
//    haplotypes are then swapped from k on. All samples are decided first.
//  - Smoothing: an allele is read as an error when the haplotypes that
//    share a long stretch with its haplotype on both sides of the site all
//    carry another allele there (the idea of P-smoother, Yue et al.,
//    Bioinformatics Advances 2022, in one streaming pass): when at least
//    `support` of h's neighbours also carry its alleles at the `context`
//    sites after k, and all of those carry one allele other than h's, h's
//    allele at k is read as theirs. Each haplotype is decided from the
//    alleles as read at k, so the changes of one site do not depend on each
//    other.
//
// The sweep runs `context` sites behind the sites it is given: it keeps the
// alleles of the `context` sites on each side of the one it decides (final
// before it, as read after it), a bit row per haplotype of those after it,
// and the sorted order with its divergence values.
#ifndef CORVAN_SMOOTHING_H
#define CORVAN_SMOOTHING_H

#include <cstdint>
#include <vector>

#include "robust_settings.h"

namespace corvan {

// A phase switch repaired: from site on, the two haplotypes of a sample,
// the first of which is given, are swapped. The sample is homozygous in the
// final codes from `after` to site - 1, since its last heterozygous site,
// where the switch may have been as well.
struct PhaseRepair {
    int site;
    int haplotype;
    int after;
};

// The phase switches repaired on a chromosome, by diploid sample: the
// smoother's own, and on threads the copy that the joiner reads while the
// smoother goes on.
class PhaseRepairs {
public:
    // M haplotypes; diploid as for Smoother.
    PhaseRepairs(int M, const std::vector<int>& diploid);

    // The diploid sample of haplotype h, or -1.
    int sampleOf(int h) const { return sampleOf_[static_cast<std::size_t>(h)]; }
    // The repairs of the sample of haplotype h, in site order; none for a
    // haploid sample.
    const std::vector<PhaseRepair>& of(int h) const;
    // After those of earlier sites.
    void add(const PhaseRepair& repair);
    void clear();

private:
    std::vector<int> sampleOf_;
    std::vector<std::vector<PhaseRepair>> bySample_;
};

class Smoother {
public:
    // M haplotypes; settings.context from 1 to kMaxSmoothingContext;
    // diploid: the first haplotype of each diploid sample, whose second is
    // the next, in order. Throws std::bad_alloc when the storage cannot be
    // had.
    Smoother(int M, const SmoothingSettings& settings, std::vector<int> diploid);

    // Starts a chromosome.
    void begin();
    // The codes of the next site (site t, from 0); returns the final codes
    // of site t - context, or nullptr for the first `context` sites. The
    // codes returned stay valid until the next call.
    const unsigned char* push(const unsigned char* codes);
    // After the chromosome's last site: the codes of the next site not yet
    // returned, as read and repaired, or nullptr when every site has been
    // returned.
    const unsigned char* drain();

    // The alleles changed so far, over every chromosome.
    long long changed() const { return changed_; }
    // The repairs of this chromosome so far.
    const PhaseRepairs& repairs() const { return repairs_; }
    // The repairs made at the site that push() returned last.
    const std::vector<PhaseRepair>& repairedAtLast() const { return switches_; }

    static std::size_t storageBytes(int M, int context);

private:
    static constexpr int kMaxCodes = 256;

    unsigned char* row(int site);
    const unsigned char* row(int site) const;
    // Decides site k, whose codes and the context sites on each side are
    // kept; its final codes.
    const unsigned char* emit(int k);
    void repair(int k);
    bool switchedBefore(int h0, int h1, int k) const;
    int homozygousSince(int h, int k) const;
    void swapFrom(int k, int sample);
    void smooth(int k);
    // The allele that the neighbours of rank i give it at site k, or -1.
    int contradiction(int i, int k) const;
    bool agreeAfter(int h, int m, int k) const;
    // The first rank from b on whose code differs from the one above; M
    // when there is none.
    int nextChange(int b) const;
    void sortBy(int k);
    void sortByTwoCodes(int k);
    void sortByAnyCodes(int k);

    const int M_;
    const SmoothingSettings settings_;
    const int rows_;  // sites kept: 2 * context + 1
    int pushed_ = 0;    // sites given on this chromosome
    int returned_ = 0;  // sites returned
    std::vector<unsigned char> codes_;  // the sites kept, a row each, by site modulo rows_
    std::vector<unsigned char> wide_;   // by row: the site has codes above 1
    int wideAfter_ = 0;                 // such sites among the context after k
    std::vector<std::uint64_t> after_;  // by haplotype: the low bit of each code after k
    std::vector<int> order_;            // by rank
    std::vector<int> divergence_;       // by rank: the first site of its match with the one above
    std::vector<int> rank_;             // by haplotype
    std::vector<int> nextOrder_;
    std::vector<int> nextDivergence_;
    // The codes of site k by rank, as read and repaired, then final.
    std::vector<unsigned char> sorted_;
    std::vector<int> changes_;  // the ranks smoothed at site k
    long long changed_ = 0;
    // By diploid sample, in the order of diploid_.
    const std::vector<int> diploid_;
    std::vector<int> swappedAt_;  // its place in swapped_, or -1
    std::vector<int> lookedAt_;   // the last site it was decided at
    PhaseRepairs repairs_;
    std::vector<int> swapped_;  // the samples swapped from the current site on
    std::vector<PhaseRepair> switches_;  // found at the site being decided
};

}  // namespace corvan

#endif
