#include "pair_table.h"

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

// The slot tables stay at most half full.
bool full(std::size_t used, std::size_t slots) { return 2 * (used + 1) > slots; }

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

void PairTable::grow() {
    slots_.assign(slots_.empty() ? 1024 : 2 * slots_.size(), -1);
    const std::size_t mask = slots_.size() - 1;
    for (int pair = 0; pair < static_cast<int>(keys_.size()); ++pair) {
        std::size_t s = mixed(keys_[pair]) & mask;
        while (slots_[s] >= 0) s = (s + 1) & mask;
        slots_[s] = pair;
    }
}

// The index of the pair of samples a and b, a new one in the orientation
// (a, b) when the pair is new.
int PairTable::pairOf(int a, int b) {
    if (full(keys_.size(), slots_.size())) grow();
    const std::uint64_t key = a < b ? (std::uint64_t(a) << 32 | std::uint32_t(b))
                                    : (std::uint64_t(b) << 32 | std::uint32_t(a));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = mixed(key) & mask;; s = (s + 1) & mask) {
        const int pair = slots_[s];
        if (pair >= 0 && keys_[pair] == key) return pair;
        if (pair < 0) {
            slots_[s] = static_cast<int>(keys_.size());
            keys_.push_back(key);
            totals_.push_back(PairTotals{a, b});
            waiting_.emplace_back();
            return slots_[s];
        }
    }
}

void PairTable::add(int a, int hapA, int b, int hapB, int start, int end) {
    const int pair = pairOf(a, b);
    PairTotals& totals = totals_[pair];
    ++totals.segments;
    // The pairing in the pair's own orientation.
    const PairSegment segment{start, end,
                              totals.first == a ? pairingOf(hapA, hapB) : pairingOf(hapB, hapA)};
    Waiting& waiting = waiting_[pair];
    if (waiting.count++ == 0) {
        waiting.first = segment;
        touched_.push_back(pair);
    } else {
        more_.push_back({segment, waiting.more});
        waiting.more = static_cast<int>(more_.size()) - 1;
    }
}

void PairTable::endChromosome(const MapLookup& map, PieceListener* listener) {
    for (const int pair : touched_) addPair(pair, map, listener);
    touched_.clear();
    more_.clear();
}

// Adds the waiting segments of one pair to its totals.
void PairTable::addPair(int pair, const MapLookup& map, PieceListener* listener) {
    Waiting& waiting = waiting_[pair];
    PairTotals& totals = totals_[pair];
    if (waiting.count == 1) {
        // One segment: a single IBD1 piece, the most common case by far.
        const PairSegment& s = waiting.first;
        pieces_.assign(1, {s.start, s.end, map.cMAt(s.end) - map.cMAt(s.start), Sharing::ibd1});
    } else {
        segments_.assign(1, waiting.first);
        for (int m = waiting.more; m >= 0; m = more_[m].next) segments_.push_back(more_[m].segment);
        sweep_.run(segments_, map, pieces_);
    }
    for (const SharedPiece& piece : pieces_) {
        (piece.sharing == Sharing::ibd2 ? totals.ibd2CM : totals.ibd1CM) += piece.cM;
        if (listener && piece.end > piece.start) listener->piece(totals, piece);
    }
    waiting = Waiting();
}

}  // namespace corvan
