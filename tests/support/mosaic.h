// Haplotypes as mosaics of founders, the shape of the random panels of the
// tests and of bench/gen_panel: each haplotype copies one founder's alleles
// and switches to another founder now and then, and a mutation changes a
// copied allele now and then. Haplotypes that copy the same founder share
// long segments, so that matches are long and blocks large even in small
// panels.
#ifndef CORVAN_TESTS_MOSAIC_H
#define CORVAN_TESTS_MOSAIC_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "random.h"

namespace corvan::testing {

class Mosaic {
public:
    // M haplotypes copying from founders founders (at least 1) over the
    // sites whose allele counts are given (each at least 1); on average one
    // switch per switchEvery haplotype-sites and one mutation per
    // mutateEvery (0: none). Draws the founders' alleles, then the founder
    // each haplotype copies first.
    Mosaic(Random& random, int M, int founders, std::vector<int> alleles, int switchEvery,
           int mutateEvery)
        : random_(random),
          alleles_(std::move(alleles)),
          switchBelow_(oneInThreshold(switchEvery)),
          mutateBelow_(oneInThreshold(mutateEvery)),
          founderCodes_(static_cast<std::size_t>(founders)),
          copied_(static_cast<std::size_t>(M)) {
        for (std::vector<int>& founder : founderCodes_) {
            for (const int t : alleles_) founder.push_back(random_.below(t));
        }
        for (int& founder : copied_) founder = random_.below(founders);
    }

    // The codes of each haplotype at a site (codes holds M), one call per
    // site in site order. One draw per haplotype-site decides both events:
    // its low half a switch (none at site 0), its high half a mutation.
    void fill(int site, std::vector<int>& codes) {
        const int founders = static_cast<int>(founderCodes_.size());
        const int t = alleles_[static_cast<std::size_t>(site)];
        for (std::size_t h = 0; h < copied_.size(); ++h) {
            const std::uint64_t draw = random_.next();
            int& founder = copied_[h];
            if (site > 0 && founders > 1 && (draw & 0xffffffffULL) < switchBelow_)
                founder = otherThan(founder, founders);
            int code =
                founderCodes_[static_cast<std::size_t>(founder)][static_cast<std::size_t>(site)];
            if (t > 1 && (draw >> 32) < mutateBelow_) code = otherThan(code, t);
            codes[h] = code;
        }
    }

private:
    // The threshold below which a uniform 32-bit number falls with
    // probability 1 / every (1 gives 2^32: always; 0 gives 0: never).
    static std::uint64_t oneInThreshold(int every) {
        return every == 0 ? 0 : (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(every);
    }

    // A number from 0 to count-1 other than value, uniform over the other
    // count-1 (count >= 2): another founder, or another allele.
    int otherThan(int value, int count) { return (value + 1 + random_.below(count - 1)) % count; }

    Random& random_;
    const std::vector<int> alleles_;  // of each site
    const std::uint64_t switchBelow_;
    const std::uint64_t mutateBelow_;
    std::vector<std::vector<int>> founderCodes_;  // [founder][site]
    std::vector<int> copied_;                     // the founder each haplotype copies now
};

}  // namespace corvan::testing

#endif
