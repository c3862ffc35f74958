#include "pair_table.h"

#include <algorithm>
#include <cstring>

namespace corvan {

namespace {

std::uint64_t load64(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

std::uint64_t load32(const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Eight bytes at a time, mixed by multiplication: names are short, and a
// byte-at-a-time hash would cost more than the rest of a line. The last
// bytes are read in loads of fixed size that may overlap the ones before,
// since a copy of a variable length would go through memory.
std::uint64_t hashOf(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
    const char* const p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = n * kMultiplier;
    std::uint64_t tail;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            h = (h ^ load64(p + i)) * kMultiplier;
            h ^= h >> 29;
        }
        tail = load64(p + n - 8);
    } else if (n >= 4) {
        tail = load32(p) | load32(p + n - 4) << 32;
    } else {
        tail = n == 0 ? 0
                      : std::uint64_t(static_cast<unsigned char>(p[0])) |
                            std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 |
                            std::uint64_t(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    h = (h ^ tail) * kMultiplier;
    return h ^ (h >> 32);
}

std::uint64_t mixed(std::uint64_t key) {
    key *= 0x9e3779b97f4a7c15ULL;
    return key ^ (key >> 31);
}

// The slot table of names stays at most half full.
bool full(std::size_t used, std::size_t slots) { return 2 * (used + 1) > slots; }

constexpr std::uint64_t kLargerFirst = std::uint64_t(1) << 63;

// The key of the pair of samples a and b, first a: ids are below 2^31, so
// the top bit is free for the orientation.
std::uint64_t keyOf(int a, int b) {
    return a < b ? (std::uint64_t(a) << 32 | std::uint32_t(b))
                 : (std::uint64_t(b) << 32 | std::uint32_t(a) | kLargerFirst);
}

}  // namespace

// Whether the bytes of a and b, of the same length, are the same: names are
// short, and a call of memcmp would cost more than the comparison.
bool sameBytes(const char* a, const char* b, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        if (load64(a + i) != load64(b + i)) return false;
    }
    for (; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

void SampleNames::idsOf(const std::string_view* names, int count, int* ids) {
    while (full(entries_.size() + count, slots_.size())) grow();
    std::uint64_t hashes[kMaxNames];
    const std::size_t mask = slots_.size() - 1;
    for (int i = 0; i < count; ++i) {
        hashes[i] = hashOf(names[i]);
        __builtin_prefetch(&slots_[hashes[i] & mask]);
    }
    // The entry of the name that the first slot probed holds, when its tag
    // matches, and then its text: most names are found there.
    for (int i = 0; i < count; ++i) {
        const std::uint64_t slot = slots_[hashes[i] & mask];
        const bool tagged = slot != kEmpty && slot >> 32 == hashes[i] >> 32;
        ids[i] = tagged ? static_cast<int>(static_cast<std::uint32_t>(slot)) : -1;
        if (ids[i] >= 0) __builtin_prefetch(&entries_[ids[i]]);
    }
    for (int i = 0; i < count; ++i) {
        if (ids[i] >= 0) __builtin_prefetch(text_.data() + entries_[ids[i]].offset);
    }
    for (int i = 0; i < count; ++i) ids[i] = idOf(names[i], hashes[i]);
}

int SampleNames::idOf(std::string_view name, std::uint64_t hash) {
    const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        const std::uint64_t slot = slots_[s];
        if (slot == kEmpty) {
            const int id = size();
            slots_[s] = std::uint64_t(tag) << 32 | static_cast<std::uint32_t>(id);
            entries_.push_back({hash, static_cast<std::uint32_t>(text_.size()),
                                static_cast<std::uint32_t>(name.size())});
            text_.append(name);
            return id;
        }
        if (static_cast<std::uint32_t>(slot >> 32) != tag) continue;
        const int id = static_cast<int>(static_cast<std::uint32_t>(slot));
        const Entry& e = entries_[id];
        if (e.length == name.size() && sameBytes(text_.data() + e.offset, name.data(), name.size())) {
            return id;
        }
    }
}

std::string_view SampleNames::name(int id) const {
    const Entry& e = entries_[id];
    return std::string_view(text_.data() + e.offset, e.length);
}

void SampleNames::grow() {
    slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (int id = 0; id < size(); ++id) {
        const std::uint64_t hash = entries_[id].hash;
        std::size_t s = hash & mask;
        while (slots_[s] != kEmpty) s = (s + 1) & mask;
        slots_[s] = (hash >> 32) << 32 | static_cast<std::uint32_t>(id);
    }
}

int PairTable::newPair(int a, int b) {
    if ((count_ >> kPageBits) == static_cast<int>(pages_.size())) {
        pages_.emplace_back(new PairTotals[std::size_t(1) << kPageBits]);
    }
    entry(count_) = PairTotals{a, b};
    return count_++;
}

// Room for more pairs with the slot table at most three quarters full. The
// slots are moved from the old table, whose slots lie together.
void PairTable::reserve(std::size_t more) {
    const auto fits = [&](std::size_t size) { return 4 * (count_ + more) <= 3 * size; };
    if (fits(slots_.size())) return;
    std::size_t size = slots_.empty() ? 1024 : slots_.size();
    while (!fits(size)) size *= 2;
    std::vector<Slot> old(size, Slot{0, -1, 0});
    old.swap(slots_);
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.pair < 0) continue;
        std::size_t s = mixed(slot.key & ~kLargerFirst) & mask;
        while (slots_[s].pair >= 0) s = (s + 1) & mask;
        slots_[s] = slot;
    }
}

// The slot of the pair of s's samples, looked for from slot on; a new pair
// in the orientation (a, b) when it is new.
PairTable::Slot& PairTable::slotOf(const SampleSegment& s, std::size_t slot) {
    const std::uint64_t key = keyOf(s.a, s.b) & ~kLargerFirst;
    const std::size_t mask = slots_.size() - 1;
    for (;; slot = (slot + 1) & mask) {
        Slot& found = slots_[slot];
        if (found.pair >= 0 && (found.key & ~kLargerFirst) == key) return found;
        if (found.pair < 0) {
            found = Slot{keyOf(s.a, s.b), newPair(s.a, s.b), 0};
            return found;
        }
    }
}

void PairTable::add(const SampleSegment* segments, int count) {
    reserve(static_cast<std::size_t>(count));
    const std::size_t mask = slots_.size() - 1;
    home_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        home_[i] = mixed(keyOf(segments[i].a, segments[i].b) & ~kLargerFirst) & mask;
        __builtin_prefetch(&slots_[home_[i]]);
    }
    for (int i = 0; i < count; ++i) {
        const SampleSegment& s = segments[i];
        Slot& slot = slotOf(s, home_[i]);
        if (slot.rank < stamp_) {
            slot.rank = stamp_ + static_cast<std::uint32_t>(touched_.size());
            touched_.push_back(slot.pair);
        }
        // The pairing in the pair's own orientation.
        const bool sameOrder = ((slot.key & kLargerFirst) != 0) == (s.a > s.b);
        const PairSegment segment{s.start, s.end,
                                  sameOrder ? pairingOf(s.hapA, s.hapB) : pairingOf(s.hapB, s.hapA)};
        waiting_.push_back({static_cast<int>(slot.rank - stamp_), segment, s.cM});
    }
}

void PairTable::endChromosome(const MapLookup& map, PieceListener* listener) {
    const int pairs = static_cast<int>(touched_.size());
    // The segments grouped by the rank of their pair: counted, then placed.
    groupStart_.assign(static_cast<std::size_t>(pairs) + 1, 0);
    for (const Waiting& w : waiting_) ++groupStart_[w.rank + 1];
    for (int r = 0; r < pairs; ++r) groupStart_[r + 1] += groupStart_[r];
    grouped_.resize(waiting_.size());
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        grouped_[groupStart_[waiting_[i].rank]++] = static_cast<int>(i);
    }
    // Each start has moved on to the next group's: group r ends at
    // groupStart_[r] now, and begins where group r - 1 ends. The pairs lie
    // anywhere in memory: each is fetched a few pairs ahead.
    constexpr int kAhead = 16;
    int begin = 0;
    for (int r = 0; r < pairs; ++r) {
        if (r + kAhead < pairs) __builtin_prefetch(&entry(touched_[r + kAhead]));
        addPair(touched_[r], grouped_.data() + begin, groupStart_[r] - begin, map, listener);
        begin = groupStart_[r];
    }
    stamp_ += static_cast<std::uint32_t>(pairs);
    // Ranks of the next chromosome must stay above every stamp given.
    if (stamp_ > (std::uint32_t(1) << 31)) restartRanks();
    touched_.clear();
    waiting_.clear();
}

// Every slot's rank below the stamp again, the stamp near zero, before the
// stamps could wrap around.
void PairTable::restartRanks() {
    for (Slot& slot : slots_) slot.rank = 0;
    stamp_ = 1;
}

void PairTable::finish() {
    std::vector<Slot>().swap(slots_);
    std::vector<Waiting>().swap(waiting_);
    std::vector<int>().swap(grouped_);
    std::vector<int>().swap(groupStart_);
}

void PairTable::addPair(int pair, const int* segments, int count, const MapLookup& map,
                        PieceListener* listener) {
    PairTotals& totals = entry(pair);
    totals.segments += count;
    if (count == 1) {
        // One segment: a single IBD1 piece, the most common case by far.
        const Waiting& w = waiting_[segments[0]];
        pieces_.assign(1, {w.segment.start, w.segment.end, w.cM, Sharing::ibd1});
    } else {
        segments_.clear();
        for (int i = 0; i < count; ++i) segments_.push_back(waiting_[segments[i]].segment);
        sweep_.run(segments_, map, pieces_);
    }
    for (const SharedPiece& piece : pieces_) {
        (piece.sharing == Sharing::ibd2 ? totals.ibd2CM : totals.ibd1CM) += piece.cM;
        if (listener && piece.end > piece.start) listener->piece(totals, piece);
    }
}

}  // namespace corvan
