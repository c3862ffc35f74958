// corvan-ibd --robust, step one: genotyping errors smoothed away as the
// sites stream past, before the engine sees them.
//
// An allele is read as an error when the haplotypes that share a long
// stretch with its haplotype on both sides of the site all carry another
// allele there (the idea of P-smoother, Yue et al., Bioinformatics Advances
// 2022, in one streaming pass). At site k the haplotypes stand sorted by
// their smoothed alleles before k, from k-1 back (the prefix order of the
// positional BWT, ties by index). The neighbours of haplotype h are the
// haplotypes up to `neighbours` places above and below it in that order
// that agree with h at the `context` sites before k (smoothed) and at the
// `context` sites after k (as read). When at least `support` neighbours
// exist and all of them carry one allele other than h's, h's allele at k is
// read as theirs. Sites with fewer than `context` sites on either side are
// left as they are. The decision at k uses the alleles read at k for every
// haplotype, so the corrections of one site do not depend on each other.
//
// The sweep runs `context` sites behind the sites it is given: it keeps
// those sites' alleles, a bit row of them per haplotype for the comparison
// after the site, and the sorted order with its divergence values.
#ifndef CORVAN_SMOOTHING_H
#define CORVAN_SMOOTHING_H

#include <cstdint>
#include <vector>

#include "robust_settings.h"

namespace corvan {

// A phase switch repaired: from site on, the two haplotypes of a sample,
// the first of which is given, are swapped. The sample is homozygous from
// `after` to site - 1 (the markers since its last heterozygous one), where
// the switch may have been as well.
struct PhaseRepair {
    int site;
    int haplotype;
    int after;
};

class Smoother {
public:
    // M haplotypes; settings.context from 1 to kMaxSmoothingContext;
    // diploid: the first haplotype of each diploid sample, whose second is
    // the next, in order, for the repair of phase switches (empty: none).
    // Throws std::bad_alloc when the storage cannot be had.
    Smoother(int M, const SmoothingSettings& settings, std::vector<int> diploid = {});

    // Starts a chromosome.
    void begin();
    // The codes of the next site (site t, from 0); returns the smoothed codes
    // of site t - context, or nullptr for the first `context` sites. The
    // codes returned stay valid until the next call.
    const unsigned char* push(const unsigned char* codes);
    // After the chromosome's last site: the codes of the next site not yet
    // returned, as read, or nullptr when every site has been returned.
    const unsigned char* drain();

    // The alleles changed so far, over every chromosome.
    long long changed() const { return changed_; }
    // The phase switches repaired on this chromosome, in site order.
    const std::vector<PhaseRepair>& repairs() const { return repairs_; }
    // The repairs of the sample of haplotype h, in site order.
    const std::vector<PhaseRepair>& repairsOf(int h) const;

    static std::size_t storageBytes(int M, int context);

private:
    const unsigned char* row(int site) const;
    // Decides site k, whose codes and the context sites after it are kept.
    void emit(int k);
    // Site k, whose codes as read are in sorted_.
    void smooth(int k);
    int nextChange(int b) const;
    // The allele that the neighbours of rank i give it at site k, or -1.
    int contradiction(int i, int k) const;
    bool agreeAfter(int h, int m, int k) const;
    void repair(int k);
    void markNearChanges();
    bool switchedBefore(int h0, int h1, int k) const;
    void sortBy(int k, const unsigned char* codes);
    void sortByTwoCodes(int k, const unsigned char* codes, const unsigned char* next);
    void sortByAnyCodes(int k, const unsigned char* codes, const unsigned char* next);

    static constexpr int kMaxCodes = 256;

    const int M_;
    const SmoothingSettings settings_;
    // By diploid sample, in the order of diploid_.
    const std::vector<int> diploid_;
    std::vector<int> pairOf_;  // by haplotype: its diploid sample, or -1
    std::vector<unsigned char> swapped_;
    std::vector<std::vector<PhaseRepair>> repairSites_;
    std::vector<int> lastHeterozygous_;  // -1: none yet
    std::vector<int> rank_;              // by haplotype: its place in the order
    std::vector<PhaseRepair> switches_;  // found at the site being decided
    std::vector<PhaseRepair> repairs_;
    std::vector<unsigned char> nearChange_;  // by rank
    int pushed_ = 0;   // sites given on this chromosome
    int returned_ = 0;  // sites returned
    std::vector<unsigned char> rows_;  // context + 1 sites, by site modulo
    std::vector<unsigned char> wide_;  // by row: the site has codes above 1
    int wideAfter_ = 0;                // such sites among the context after k
    std::vector<std::uint64_t> after_;  // by haplotype: the low bit of each code after k
    std::vector<int> order_;      // by rank
    std::vector<int> divergence_;  // by rank: the first site of its match with the one above
    std::vector<int> nextOrder_;
    std::vector<int> nextDivergence_;
    std::vector<int> spareOrder_;
    std::vector<int> spareDivergence_;
    std::vector<unsigned char> sorted_;  // the codes of site k by rank, as read
    std::vector<unsigned char> nextSorted_;
    std::vector<unsigned char> spareSorted_;
    std::vector<unsigned char> out_;     // the codes of site k by haplotype, smoothed
    long long changed_ = 0;
};

}  // namespace corvan

#endif
