/*
 * Fills the sample table and spreads a record's row of bits into bytes on demand.
 */
#include "ibd_input.h"

#include "range_codes.h"

namespace corvan {

void SampleTable::add(std::string_view name, int ploidy) {
    // Taken before firstHaplotype_ grows, since samples() is its size.
    const int sample = samples();
    firstHaplotype_.push_back(haplotypes());
    for (int i = 0; i < ploidy; ++i) sampleOf_.push_back(sample);
    names_.append(name);
    nameEnd_.push_back(names_.size());
    labels_.add(name, ploidy);
}

void RecordInput::spreadBitRow() const {
    corvan::spreadBitRow(bitRow_, samples_.haplotypes(), codes_.data());
    spread_ = true;
}

}  // namespace corvan
