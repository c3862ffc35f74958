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

int PairTable::newPair(int a, int b) {
    if ((count_ >> kPageBits) == static_cast<int>(pages_.size())) {
        pages_.emplace_back(new Pair[std::size_t(1) << kPageBits]);
    }
    entry(count_).totals = PairTotals{a, b};
    return count_++;
}

// Room for more pairs with the slot table at most three quarters full.
void PairTable::reserve(std::size_t more) {
    const auto fits = [&](std::size_t size) { return 4 * (count_ + more) <= 3 * size; };
    if (fits(slots_.size())) return;
    std::size_t size = slots_.empty() ? 1024 : slots_.size();
    while (!fits(size)) size *= 2;
    slots_.assign(size, Slot{0, -1});
    const std::size_t mask = size - 1;
    for (int pair = 0; pair < count_; ++pair) {
        const std::uint64_t key = keyOf(entry(pair).totals.first, entry(pair).totals.second);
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
