#include "pair_table.h"

#include <algorithm>
#include <cstring>

namespace corvan {

namespace {

// Eight bytes at a time, mixed by multiplication: names are short, and a
// byte-at-a-time hash would cost more than the rest of a line.
std::uint64_t hashOf(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h = text.size() * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * kMultiplier;
    return h ^ (h >> 32);
}

std::uint64_t mixed(std::uint64_t key) {
    key *= 0x9e3779b97f4a7c15ULL;
    return key ^ (key >> 31);
}

// The slot table of names stays at most half full.
bool full(std::size_t used, std::size_t slots) { return 2 * (used + 1) > slots; }

std::uint64_t keyOf(int a, int b) {
    return a < b ? (std::uint64_t(a) << 32 | std::uint32_t(b))
                 : (std::uint64_t(b) << 32 | std::uint32_t(a));
}

}  // namespace

// Whether the bytes of a and b, of the same length, are the same: names are
// short, and a call of memcmp would cost more than the comparison.
bool sameBytes(const char* a, const char* b, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

int SampleNames::idOf(std::string_view name) {
    if (full(entries_.size(), slots_.size())) grow();
    const std::uint64_t hash = hashOf(name);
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
        pages_.emplace_back(new Pair[std::size_t(1) << kPageBits]);
    }
    entry(count_).totals = PairTotals{a, b};
    return count_++;
}

// Room for more pairs with the slot table at most three quarters full. The
// keys are taken from the old slots, which lie together, rather than from
// the pairs.
void PairTable::reserve(std::size_t more) {
    const auto fits = [&](std::size_t size) { return 4 * (count_ + more) <= 3 * size; };
    if (fits(slots_.size())) return;
    std::size_t size = slots_.empty() ? 1024 : slots_.size();
    while (!fits(size)) size *= 2;
    std::vector<Slot> old(size, Slot{0, -1});
    old.swap(slots_);
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.pair < 0) continue;
        std::size_t s = mixed(slot.key) & mask;
        while (slots_[s].pair >= 0) s = (s + 1) & mask;
        slots_[s] = slot;
    }
}

// The index of the pair of s's samples, looked for from slot on; a new pair
// in the orientation (a, b) when it is new.
int PairTable::pairOf(const SampleSegment& s, std::size_t slot) {
    const std::uint64_t key = keyOf(s.a, s.b);
    const std::size_t mask = slots_.size() - 1;
    for (;; slot = (slot + 1) & mask) {
        Slot& found = slots_[slot];
        if (found.pair >= 0 && found.key == key) return found.pair;
        if (found.pair < 0) {
            found = Slot{key, newPair(s.a, s.b)};
            return found.pair;
        }
    }
}

void PairTable::add(const SampleSegment* segments, int count) {
    reserve(static_cast<std::size_t>(count));
    const std::size_t mask = slots_.size() - 1;
    home_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        home_[i] = mixed(keyOf(segments[i].a, segments[i].b)) & mask;
        __builtin_prefetch(&slots_[home_[i]]);
    }
    for (int i = 0; i < count; ++i) {
        const int pair = pairOf(segments[i], home_[i]);
        __builtin_prefetch(&entry(pair));
        home_[i] = static_cast<std::size_t>(pair);
    }
    for (int i = 0; i < count; ++i) {
        const SampleSegment& s = segments[i];
        const int index = static_cast<int>(home_[i]);
        Pair& pair = entry(index);
        ++pair.totals.segments;
        // The pairing in the pair's own orientation.
        const PairSegment segment{s.start, s.end,
                                  pair.totals.first == s.a ? pairingOf(s.hapA, s.hapB)
                                                           : pairingOf(s.hapB, s.hapA)};
        if (pair.count++ == 0) {
            pair.first = segment;
            pair.firstCM = s.cM;
            touched_.push_back(index);
        } else {
            more_.push_back({segment, pair.more});
            pair.more = static_cast<int>(more_.size()) - 1;
        }
    }
}

void PairTable::endChromosome(const MapLookup& map, PieceListener* listener) {
    // The pairs lie anywhere in memory: each is fetched a few pairs ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < touched_.size(); ++i) {
        if (i + kAhead < touched_.size()) __builtin_prefetch(&entry(touched_[i + kAhead]));
        addPair(touched_[i], map, listener);
    }
    touched_.clear();
    more_.clear();
}

void PairTable::finish() {
    std::vector<Slot>().swap(slots_);
    std::vector<More>().swap(more_);
}

// Adds the waiting segments of one pair to its totals.
void PairTable::addPair(int pair, const MapLookup& map, PieceListener* listener) {
    Pair& waiting = entry(pair);
    PairTotals& totals = waiting.totals;
    if (waiting.count == 1) {
        // One segment: a single IBD1 piece, the most common case by far.
        const PairSegment& s = waiting.first;
        pieces_.assign(1, {s.start, s.end, waiting.firstCM, Sharing::ibd1});
    } else {
        segments_.assign(1, waiting.first);
        for (int m = waiting.more; m >= 0; m = more_[m].next) segments_.push_back(more_[m].segment);
        sweep_.run(segments_, map, pieces_);
    }
    for (const SharedPiece& piece : pieces_) {
        (piece.sharing == Sharing::ibd2 ? totals.ibd2CM : totals.ibd1CM) += piece.cM;
        if (listener && piece.end > piece.start) listener->piece(totals, piece);
    }
    waiting.count = 0;
    waiting.more = -1;
}

}  // namespace corvan
