/*
 * Replays a case's records in order, chromosome after chromosome, by copying each into the fields
 * inherited from RecordInput; the case is held by reference and must outlive the input.
 */
#include "case_input.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvan::testing {

CaseInput::CaseInput(const VcfCase& c, int pauseEvery)
    : RecordInput("case"), c_(c), pauseEvery_(pauseEvery) {
    for (const Sample& s : c.samples) samples_.add(s.name, s.ploidy);
    codes_.resize(static_cast<std::size_t>(c.M));
}

bool CaseInput::next() {
    if (pauseEvery_ > 0 && read_ > 0 && read_ % pauseEvery_ == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // A loop, not a single test, so that several chromosomes without records in a row are passed
    // over.
    while (chromosome_ < c_.chromosomes.size() &&
           record_ == c_.chromosomes[chromosome_].panel.codes.size()) {
        ++chromosome_;
        record_ = 0;
    }
    if (chromosome_ == c_.chromosomes.size()) return false;
    const Chromosome& chrom = c_.chromosomes[chromosome_];
    setChrom(chrom.vcfName.data(), chrom.vcfName.size());
    position_ = chrom.panel.position[record_];
    alleles_ = chrom.alleles[record_];
    const std::vector<int>& codes = chrom.panel.codes[record_];
    std::copy(codes.begin(), codes.end(), codes_.begin());
    ++record_;
    ++read_;
    return true;
}

}  // namespace corvan::testing
