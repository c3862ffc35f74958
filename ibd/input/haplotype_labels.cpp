#include "haplotype_labels.h"

#include <algorithm>

namespace corvan {

void HaplotypeLabels::add(std::string_view name, int ploidy) {
    std::string label(name);
    label += "\t1\t";
    longest_ = std::max(longest_, label.size());
    for (int i = 1; i <= ploidy; ++i) {
        label[label.size() - 2] = static_cast<char>('0' + i);
        Slot slot{};
        if (label.size() <= sizeof slot.text) {
            std::memcpy(slot.text, label.data(), label.size());
            slot.length = static_cast<unsigned char>(label.size());
        } else {
            longLabels_.resize(longLabels_.size() - std::min(longLabels_.size(), kSlack));
            const std::uint64_t start = longLabels_.size();
            const std::uint32_t length = static_cast<std::uint32_t>(label.size());
            std::memcpy(slot.text, &start, sizeof start);
            std::memcpy(slot.text + sizeof start, &length, sizeof length);
            slot.length = kLong;
            longLabels_ += label;
            longLabels_.append(kSlack, '\0');
        }
        slots_.push_back(slot);
    }
}

char* HaplotypeLabels::putLong(char* p, const Slot& slot) const {
    std::uint64_t start;
    std::uint32_t length;
    std::memcpy(&start, slot.text, sizeof start);
    std::memcpy(&length, slot.text + sizeof start, sizeof length);
    return copyInBlocks(p, longLabels_.data() + start, length);
}

}  // namespace corvan
