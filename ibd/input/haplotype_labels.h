// The label of each haplotype as a segment line starts with it: its
// sample's name and its place in the sample (1 or 2), each followed by a
// tab. Segment lines pick their haplotypes at random, and in a large panel
// the labels lie far outside the caches: each label lies in a slot of its
// own, by haplotype, so that a writer finds it without a look-up and copies
// it from one cache line with one or two moves. Slots take 16 bytes, a
// name of up to 12 characters, as most are; 32 once a name of 13 to 28
// characters comes. A longer label lies in a block of its own, which its
// slot points into.
#ifndef CORVAN_HAPLOTYPE_LABELS_H
#define CORVAN_HAPLOTYPE_LABELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "line_buffer.h"

namespace corvan {

class HaplotypeLabels {
public:
    // The bytes that put writes past a label's end, at most.
    static constexpr std::size_t kSlack = 32;

    // The labels of a sample's haplotypes, the next ones in order.
    void add(std::string_view name, int ploidy);

    // Writes haplotype h's label at p, which has room for longest() +
    // kSlack bytes, and returns its end.
    char* put(char* p, int h) const {
        const char* slot = slotOf(h);
        const unsigned char length = static_cast<unsigned char>(slot[width_ - 1]);
        if (length == kLong) return putLong(p, slot);
        if (width_ == kNarrow) {
            std::memcpy(p, slot, kNarrow);
        } else {
            std::memcpy(p, slot, kWide);
        }
        return p + length;
    }
    // Where put reads haplotype h's label from first, for a prefetch.
    const char* slotOf(int h) const {
        return reinterpret_cast<const char*>(slots_.data()) + static_cast<std::size_t>(h) * width_;
    }
    // Where a long label's text lies, which its slot gives, for a prefetch
    // once the slot is at hand; nullptr for a label in its slot.
    const void* longTextOf(int h) const {
        const char* slot = slotOf(h);
        if (static_cast<unsigned char>(slot[width_ - 1]) != kLong) return nullptr;
        std::uint64_t start;
        std::memcpy(&start, slot, sizeof start);
        return longLabels_.data() + start;
    }
    // Whether any label lies outside its slot.
    bool anyLong() const { return !longLabels_.empty(); }
    // The length of the longest label.
    std::size_t longest() const { return longest_; }

private:
    // The slots' storage, aligned so that no slot crosses a cache line.
    struct alignas(64) CacheLine {
        char bytes[64];
    };
    // A slot holds its label and, in its last byte, the label's length;
    // for a long label, kLong there, and the label's start and length in
    // longLabels_.
    static constexpr std::size_t kNarrow = 16;
    static constexpr std::size_t kWide = 32;
    static constexpr unsigned char kLong = 0xff;

    char* slotOfNext();
    void widen();
    char* putLong(char* p, const char* slot) const;

    std::vector<CacheLine> slots_;
    std::size_t width_ = kNarrow;
    int haplotypes_ = 0;
    std::string longLabels_;  // then kSlack bytes
    std::size_t longest_ = 0;
};

}  // namespace corvan

#endif
