#include "robust_joins.h"

#include <algorithm>
#include <tuple>

namespace corvan {

// ---------------------------------------------------------------- index

SegmentIndex::SegmentIndex() : slots_(64, Slot{kEmpty, -1}) {}

// Fibonacci hashing: the keys' high halves and low halves both matter.
std::size_t SegmentIndex::slotOf(std::uint64_t key) const {
    const std::uint64_t mixed = key * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

int SegmentIndex::find(std::uint64_t key) const {
    for (std::size_t i = slotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].key == key) return slots_[i].value;
        if (slots_[i].key == kEmpty) return -1;
    }
}

void SegmentIndex::set(std::uint64_t key, int value) {
    std::size_t i = slotOf(key);
    while (slots_[i].key != key && slots_[i].key != kEmpty) i = (i + 1) & (slots_.size() - 1);
    if (value < 0) {
        if (slots_[i].key == key) erase(i);
        return;
    }
    const bool added = slots_[i].key == kEmpty;
    slots_[i] = Slot{key, value};
    if (added && 2 * ++used_ > slots_.size()) grow();
}

// Linear probing's deletion: the entries after the hole that it would cut
// off from their home slots move back into it.
void SegmentIndex::erase(std::size_t hole) {
    const std::size_t mask = slots_.size() - 1;
    --used_;
    for (std::size_t i = (hole + 1) & mask; slots_[i].key != kEmpty; i = (i + 1) & mask) {
        const std::size_t home = slotOf(slots_[i].key);
        // An entry whose home lies cyclically in (hole, i] stays.
        const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        slots_[hole] = slots_[i];
        hole = i;
    }
    slots_[hole] = Slot{kEmpty, -1};
}

void SegmentIndex::grow() {
    std::vector<Slot> old(2 * slots_.size(), Slot{kEmpty, -1});
    old.swap(slots_);
    for (const Slot& s : old) {
        if (s.key == kEmpty) continue;
        std::size_t i = slotOf(s.key);
        while (slots_[i].key != kEmpty) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
    }
}

// ---------------------------------------------------------------- joiner

namespace {

std::uint64_t pairKey(int a, int b) {
    return static_cast<std::uint64_t>(a) << 32 | static_cast<std::uint32_t>(b);
}

}  // namespace

Thresholds SegmentJoiner::pieceThresholds(const JoinSettings& settings) {
    Thresholds t;
    t.cMGiven = true;
    t.minCM = settings.minPieceCM;
    t.sitesGiven = true;
    t.minSites = settings.minPieceMarkers;
    return t;
}

SegmentJoiner::SegmentJoiner(const JoinSettings& settings, const Thresholds& output,
                             const ChromosomeSites& markers, SegmentWriter& writer,
                             const PhaseRepairs* repairs)
    : settings_(settings),
      output_(output),
      markers_(markers),
      writer_(writer),
      samples_(writer.samples()),
      repairs_(repairs) {}

void SegmentJoiner::take(const Match* pieces, int count) {
    arrived_.insert(arrived_.end(), pieces, pieces + count);
}

bool SegmentJoiner::joins(int end, int start) const {
    if (settings_.gapBp < 0) return false;
    const SiteColumn<int>& position = markers_.position;
    return static_cast<long long>(position[static_cast<std::size_t>(start - 1)]) -
               position[static_cast<std::size_t>(end + 1)] <=
           settings_.gapBp;
}

bool SegmentJoiner::current(const Check& check) const {
    const Segment& s = segments_[static_cast<std::size_t>(check.slot)];
    return s.a == check.a && s.b == check.b && s.end == check.end;
}

// The piece extends its pair's open segment, or starts one; checked: it is
// not at the last site, and the segment waits for its window to pass.
void SegmentJoiner::add(const Match& piece, bool checked) {
    const Segment s{std::min(piece.a, piece.b), std::max(piece.a, piece.b), piece.start, piece.end};
    const std::uint64_t key = pairKey(s.a, s.b);
    int slot = open_.find(key);
    if (slot >= 0 && joins(segments_[static_cast<std::size_t>(slot)].end, s.start)) {
        segments_[static_cast<std::size_t>(slot)].end = s.end;
    } else {
        // Only at the last site does a segment meet a piece it cannot take.
        if (slot >= 0) close(slot);
        if (free_.empty()) {
            slot = static_cast<int>(segments_.size());
            segments_.push_back(s);
        } else {
            slot = free_.back();
            free_.pop_back();
            segments_[static_cast<std::size_t>(slot)] = s;
        }
        open_.set(key, slot);
    }
    if (settings_.gapBp < 0) {
        close(slot);
    } else if (checked) {
        const long long after = markers_.position[static_cast<std::size_t>(s.end + 1)];
        checks_.push_back(Check{slot, s.a, s.b, s.end, after + settings_.gapBp});
    }
}

bool SegmentJoiner::closeWhereDiffering(const Check& check, const unsigned char* codes) {
    if (codes[check.a] == codes[check.b]) return false;
    close(check.slot);
    return true;
}

// A segment short of the thresholds is given up at once.
void SegmentJoiner::close(int slot) {
    Segment& s = segments_[static_cast<std::size_t>(slot)];
    if (output_.met(markers_, s.start, s.end)) closed_.push_back(s);
    open_.set(pairKey(s.a, s.b), -1);
    s.a = -1;
    free_.push_back(slot);
}

void SegmentJoiner::endSite(int k, const unsigned char* codes) {
    for (const Match& piece : arrived_) add(piece, true);
    arrived_.clear();
    std::size_t kept = 0;
    for (const Check& check : watched_) {
        if (current(check) && !closeWhereDiffering(check, codes)) watched_[kept++] = check;
    }
    watched_.resize(kept);
    const long long here = markers_.position[static_cast<std::size_t>(k)];
    while (!checks_.empty() && checks_.front().windowEnd < here) {
        const Check check = checks_.front();
        checks_.pop_front();
        if (current(check) && !closeWhereDiffering(check, codes)) watched_.push_back(check);
    }
    writeClosed();
}

void SegmentJoiner::finish() {
    for (const Match& piece : arrived_) add(piece, false);
    arrived_.clear();
    for (std::size_t slot = 0; slot < segments_.size(); ++slot) {
        if (segments_[slot].a >= 0) close(static_cast<int>(slot));
    }
    checks_.clear();
    watched_.clear();
    writeClosed();
}

// In the order of the pairs, so that the output does not follow the hash.
void SegmentJoiner::writeClosed() {
    std::sort(closed_.begin(), closed_.end(), [](const Segment& x, const Segment& y) {
        return std::tie(x.a, x.b, x.start) < std::tie(y.a, y.b, y.start);
    });
    for (const Segment& s : closed_) {
        lines_.clear();
        addObserved(s);
        writer_.takeGroup(lines_.data(), static_cast<int>(lines_.size()), s.start, s.end);
    }
    closed_.clear();
}

int SegmentJoiner::observedAt(int h, int site) const {
    const std::vector<PhaseRepair>& repairs = repairs_->of(h);
    const auto upTo = std::upper_bound(repairs.begin(), repairs.end(), site,
                                       [](int s, const PhaseRepair& r) { return s < r.site; }) -
                      repairs.begin();
    if (upTo % 2 == 0) return h;
    return samples_.haplotypeNumber(h) == 1 ? h + 1 : h - 1;
}

// A piece ends before a repair site, and the next starts at its sample's
// first homozygous marker before it (but not before the site before): they
// overlap where either pairing of the sample's haplotypes shares, as the
// pieces of a pair do around a phase switch. Where both samples are
// repaired at one site the pieces abut: overlapping, they would pair each
// haplotype of one sample with a different one of the other, which reads
// as sharing both. A sample's pair with itself is the same pair either way.
void SegmentJoiner::addObserved(const Segment& s) {
    if (!repairs_ || samples_.sampleOf(s.a) == samples_.sampleOf(s.b)) {
        lines_.push_back(Match{s.a, s.b, s.start, s.end});
        return;
    }
    cuts_.clear();
    for (const int h : {s.a, s.b}) {
        for (const PhaseRepair& r : repairs_->of(h)) {
            if (r.site > s.start && r.site <= s.end) cuts_.push_back(r);
        }
    }
    std::sort(cuts_.begin(), cuts_.end(),
              [](const PhaseRepair& x, const PhaseRepair& y) { return x.site < y.site; });
    int start = s.start;
    int labelsAt = s.start;
    for (std::size_t i = 0; i < cuts_.size();) {
        const int site = cuts_[i].site;
        const bool bothSamples = i + 1 < cuts_.size() && cuts_[i + 1].site == site;
        const int homozygous = bothSamples ? site : cuts_[i].after;
        i += bothSamples ? 2 : 1;
        if (start < site) {
            lines_.push_back(Match{observedAt(s.a, labelsAt), observedAt(s.b, labelsAt), start, site - 1});
        }
        start = std::max({s.start, labelsAt, homozygous});
        labelsAt = site;
    }
    lines_.push_back(Match{observedAt(s.a, labelsAt), observedAt(s.b, labelsAt), start, s.end});
}

}  // namespace corvan
