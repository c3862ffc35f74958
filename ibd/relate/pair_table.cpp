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

int SampleNames::idOf(std::string_view name) {
    if (full(entries_.size(), slots_.size())) grow();
    const std::uint64_t hash = hashOf(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        const int id = slots_[s];
        if (id < 0) {
            slots_[s] = static_cast<int>(entries_.size());
            entries_.push_back({hash, static_cast<std::uint32_t>(text_.size()),
                                static_cast<std::uint32_t>(name.size())});
            text_.append(name);
            return slots_[s];
        }
        const Entry& e = entries_[id];
        if (e.hash == hash && e.length == name.size() &&
            std::memcmp(text_.data() + e.offset, name.data(), name.size()) == 0) {
            return id;
        }
    }
}

std::string_view SampleNames::name(int id) const {
    const Entry& e = entries_[id];
    return std::string_view(text_.data() + e.offset, e.length);
}

void SampleNames::grow() {
    slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), -1);
    const std::size_t mask = slots_.size() - 1;
    for (int id = 0; id < size(); ++id) {
        std::size_t s = entries_[id].hash & mask;
        while (slots_[s] >= 0) s = (s + 1) & mask;
        slots_[s] = id;
    }
}

// Room for more pairs with the slot table at most half full.
void PairTable::reserve(std::size_t more) {
    // Entries that stay where they are while a batch is added, so that the
    // ones fetched ahead are the ones used.
    if (pairs_.size() + more > pairs_.capacity()) {
        pairs_.reserve(std::max(2 * pairs_.capacity(), pairs_.size() + more));
    }
    if (2 * (pairs_.size() + more) <= slots_.size()) return;
    std::size_t size = slots_.empty() ? 1024 : slots_.size();
    while (2 * (pairs_.size() + more) > size) size *= 2;
    slots_.assign(size, Slot{0, -1});
    const std::size_t mask = size - 1;
    for (int pair = 0; pair < static_cast<int>(pairs_.size()); ++pair) {
        const std::uint64_t key = keyOf(pairs_[pair].totals.first, pairs_[pair].totals.second);
        std::size_t s = mixed(key) & mask;
        while (slots_[s].pair >= 0) s = (s + 1) & mask;
        slots_[s] = Slot{key, pair};
    }
}

// The index of the pair of s's samples, looked for from slot on; a new pair
// in the orientation (a, b) when it is new.
int PairTable::pairOf(const SampleSegment& s, std::size_t slot) {
    const std::uint64_t key = keyOf(s.a, s.b);
    const std::size_t mask = slots_.size() - 1;
    for (;; slot = (slot + 1) & mask) {
        Slot& entry = slots_[slot];
        if (entry.pair >= 0 && entry.key == key) return entry.pair;
        if (entry.pair < 0) {
            entry = Slot{key, static_cast<int>(pairs_.size())};
            pairs_.emplace_back();
            pairs_.back().totals = PairTotals{s.a, s.b};
            return entry.pair;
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
        __builtin_prefetch(&pairs_[pair]);
        home_[i] = static_cast<std::size_t>(pair);
    }
    for (int i = 0; i < count; ++i) {
        const SampleSegment& s = segments[i];
        const int index = static_cast<int>(home_[i]);
        Pair& pair = pairs_[index];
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
    for (const int pair : touched_) addPair(pair, map, listener);
    touched_.clear();
    more_.clear();
}

// Adds the waiting segments of one pair to its totals.
void PairTable::addPair(int pair, const MapLookup& map, PieceListener* listener) {
    Pair& entry = pairs_[pair];
    PairTotals& totals = entry.totals;
    if (entry.count == 1) {
        // One segment: a single IBD1 piece, the most common case by far.
        const PairSegment& s = entry.first;
        pieces_.assign(1, {s.start, s.end, entry.firstCM, Sharing::ibd1});
    } else {
        segments_.assign(1, entry.first);
        for (int m = entry.more; m >= 0; m = more_[m].next) segments_.push_back(more_[m].segment);
        sweep_.run(segments_, map, pieces_);
    }
    for (const SharedPiece& piece : pieces_) {
        (piece.sharing == Sharing::ibd2 ? totals.ibd2CM : totals.ibd1CM) += piece.cM;
        if (listener && piece.end > piece.start) listener->piece(totals, piece);
    }
    entry.count = 0;
    entry.more = -1;
}

}  // namespace corvan
