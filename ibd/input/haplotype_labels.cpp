/*
 * Stores each new haplotype's label in a fixed-width slot, which put later copies out whole. A
 * label shorter than the slot goes into it, one that needs the wider slot makes widen move all the
 * earlier ones first, and a longer one goes to longLabels_, with its offset and length in the
 * slot. Slots are handed out in the order of the calls to add, which must therefore be haplotype
 * order.
 */
#include "haplotype_labels.h"

#include <algorithm>

namespace corvan {

void HaplotypeLabels::add(std::string_view name, int ploidy) {
    std::string label(name);
    label += "\t1\t";
    longest_ = std::max(longest_, label.size());
    // The slot's last byte is the length, so a 12-character name, 15 bytes with its tabs and
    // digit, fits in 16; one of 13 does not.
    if (label.size() < kWide && label.size() >= width_) widen();
    for (int i = 1; i <= ploidy; ++i) {
        label[label.size() - 2] = static_cast<char>('0' + i);
        char* slot = slotOfNext();
        if (label.size() < width_) {
            std::memcpy(slot, label.data(), label.size());
            slot[width_ - 1] = static_cast<char>(label.size());
            continue;
        }
        // The old slack is cut off and laid down again after the new text, so that it follows only
        // the last label.
        longLabels_.resize(longLabels_.size() - std::min(longLabels_.size(), kSlack));
        const std::uint64_t start = longLabels_.size();
        const std::uint32_t length = static_cast<std::uint32_t>(label.size());
        std::memcpy(slot, &start, sizeof start);
        std::memcpy(slot + sizeof start, &length, sizeof length);
        slot[width_ - 1] = static_cast<char>(kLong);
        longLabels_ += label;
        longLabels_.append(kSlack, '\0');
    }
}

// A slot for the next haplotype, in storage that grows by half.
char* HaplotypeLabels::slotOfNext() {
    const std::size_t end = static_cast<std::size_t>(haplotypes_ + 1) * width_;
    const std::size_t lines = (end + sizeof(CacheLine) - 1) / sizeof(CacheLine);
    if (lines > slots_.size()) {
        if (lines > slots_.capacity()) slots_.reserve(lines + lines / 2);
        slots_.resize(lines, CacheLine{});
    }
    return reinterpret_cast<char*>(slots_.data()) +
           static_cast<std::size_t>(haplotypes_++) * width_;
}

// The slots move to twice the room, their lengths to the end of each.
void HaplotypeLabels::widen() {
    std::vector<CacheLine> wide(
        (static_cast<std::size_t>(haplotypes_) * kWide + sizeof(CacheLine) - 1) / sizeof(CacheLine),
        CacheLine{});
    for (int h = 0; h < haplotypes_; ++h) {
        const char* narrow = slotOf(h);
        char* slot = reinterpret_cast<char*>(wide.data()) + static_cast<std::size_t>(h) * kWide;
        // The length or kLong marker moves from byte 15 to byte 31; the bytes before it keep their
        // places.
        std::memcpy(slot, narrow, kNarrow - 1);
        slot[kWide - 1] = narrow[kNarrow - 1];
    }
    slots_.swap(wide);
    width_ = kWide;
}

char* HaplotypeLabels::putLong(char* p, const char* slot) const {
    std::uint64_t start;
    std::uint32_t length;
    std::memcpy(&start, slot, sizeof start);
    std::memcpy(&length, slot + sizeof start, sizeof length);
    return copyInBlocks(p, longLabels_.data() + start, length);
}

}  // namespace corvan
