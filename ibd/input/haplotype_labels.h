// The label of each haplotype as a segment line starts with it: its
// sample's name and its place in the sample (1 or 2), each followed by a
// tab. Segment lines pick their haplotypes at random, and in a large panel
// the labels lie far outside the caches: a short label (a name of up to 12
// characters, as most are) lies in 16 bytes of its own, by haplotype, so
// that a writer finds it without a look-up and copies it from one cache
// line with one move. Longer labels lie in a block of their own.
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
    static constexpr std::size_t kSlack = kCopyBlock;

    // The labels of a sample's haplotypes, the next ones in order.
    void add(std::string_view name, int ploidy);

    // Writes haplotype h's label at p, which has room for longest() +
    // kSlack bytes, and returns its end.
    char* put(char* p, int h) const {
        const Slot& slot = slots_[static_cast<std::size_t>(h)];
        if (slot.length != kLong) {
            std::memcpy(p, &slot, sizeof slot);
            return p + slot.length;
        }
        return putLong(p, slot);
    }
    // Where put reads haplotype h's label from first, for a prefetch.
    const void* slotOf(int h) const { return &slots_[static_cast<std::size_t>(h)]; }
    // The length of the longest label.
    std::size_t longest() const { return longest_; }

private:
    // A short label and its length; for a long one, kLong, and its start
    // and length in longLabels_.
    struct alignas(kCopyBlock) Slot {
        char text[kCopyBlock - 1];
        unsigned char length;
    };
    static_assert(sizeof(Slot) == kCopyBlock, "a short label is copied in one block");
    static_assert(sizeof(std::uint64_t) + sizeof(std::uint32_t) <= sizeof(Slot::text),
                  "a slot holds where its label lies");
    static constexpr unsigned char kLong = 0xff;

    char* putLong(char* p, const Slot& slot) const;

    std::vector<Slot> slots_;
    std::string longLabels_;  // then kSlack bytes
    std::size_t longest_ = 0;
};

}  // namespace corvan

#endif
