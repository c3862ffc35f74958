#include "seed_extension.h"

#include <algorithm>
#include <climits>
#include <tuple>

namespace corvan {

namespace {

constexpr int kDropped = -1;

// The markers whose alleles fill 256 MB, at least a block's worth.
int defaultReach(int haplotypes) {
    const long long bits = 256LL * 1024 * 1024 * 8;
    const long long markers = bits / std::max(haplotypes, 1);
    return static_cast<int>(std::min<long long>(std::max<long long>(markers, 2 * MarkerWindow::kBlock),
                                                INT_MAX));
}

}  // namespace

std::uint64_t PairTable::keyOf(int a, int b) {
    if (a > b) std::swap(a, b);
    return static_cast<std::uint64_t>(a) << 32 | static_cast<std::uint32_t>(b);
}

// Fibonacci hashing: the top bits of the key times 2^64 / phi.
std::size_t PairTable::slotOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
}

void PairTable::grow() {
    std::vector<std::uint64_t> keys(std::max<std::size_t>(2 * keys_.size(), 1024), 0);
    shift_ = 64;
    for (std::size_t n = keys.size(); n > 1; n /= 2) --shift_;
    std::vector<int> values(keys.size());
    keys.swap(keys_);
    values.swap(values_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i]) continue;
        std::size_t slot = slotOf(keys[i]);
        while (keys_[slot]) slot = (slot + 1) & (keys_.size() - 1);
        keys_[slot] = keys[i];
        values_[slot] = values[i];
    }
}

void PairTable::set(int a, int b, int value) {
    if (2 * (count_ + 1) > keys_.size()) grow();
    const std::uint64_t key = keyOf(a, b);
    std::size_t slot = slotOf(key);
    while (keys_[slot] && keys_[slot] != key) slot = (slot + 1) & (keys_.size() - 1);
    if (!keys_[slot]) ++count_;
    keys_[slot] = key;
    values_[slot] = value;
}

// Linear probing; a removal moves back the entries after it that its slot
// would hide from their own.
bool PairTable::take(int a, int b, int& value) {
    if (count_ == 0) return false;
    const std::size_t mask = keys_.size() - 1;
    const std::uint64_t key = keyOf(a, b);
    std::size_t slot = slotOf(key);
    while (keys_[slot] != key) {
        if (!keys_[slot]) return false;
        slot = (slot + 1) & mask;
    }
    value = values_[slot];
    --count_;
    for (std::size_t next = (slot + 1) & mask; keys_[next]; next = (next + 1) & mask) {
        const std::size_t home = slotOf(keys_[next]);
        // Whether home lies cyclically in (slot, next]: then the entry stays.
        const bool stays = slot < next ? (home > slot && home <= next) : (home > slot || home <= next);
        if (stays) continue;
        keys_[slot] = keys_[next];
        values_[slot] = values_[next];
        slot = next;
    }
    keys_[slot] = 0;
    return true;
}

SeedExtender::SeedExtender(const TolerantSettings& settings, const ChromosomeSites& markers,
                           int haplotypes, SegmentWriter& writer)
    : settings_(settings),
      seed_(settings.seed()),
      extension_(settings.extension()),
      markers_(markers),
      writer_(writer),
      window_(haplotypes),
      reach_(settings.windowReach > 0 ? settings.windowReach : defaultReach(haplotypes)),
      reaching_(*this),
      ending_(*this) {}

bool SeedExtender::isSeed(int s, int e) const {
    return length(s, e) >= seed_.minCM && e - s + 1 >= seed_.minSites;
}

bool SeedExtender::isExtension(int s, int e) const {
    return length(s, e) >= extension_.minCM && e - s + 1 >= extension_.minSites;
}

// Each marker's gaps as the markers come: the first marker at most max-gap
// bp before it, and once read the first more than max-gap bp past it. The
// positions never decrease, so both move forward only.
void SeedExtender::findGaps(int n) {
    const long long p = position(n);
    while (position(gapsStarted_) < p - settings_.maxGapBp) ++gapsStarted_;
    gapStart_.push_back(gapsStarted_);
    while (static_cast<int>(gapEnd_.size()) < n &&
           static_cast<long long>(position(static_cast<int>(gapEnd_.size()))) + settings_.maxGapBp < p) {
        gapEnd_.push_back(n);
    }
}

// The gap of the step from the first mismatch f = start - 1 is the markers
// at most max-gap bp before it; the run tried ends before the gap's first
// mismatch and starts after the last mismatch further back, or at the
// chromosome's first marker. A mismatch at that marker within the gap
// counts into the run, as in hap-ibd. False when the window no longer
// holds the markers the step reads.
bool SeedExtender::runBeforeGap(int a, int b, int start, int& runStart, int& runEnd) {
    const int f = start - 1;
    const int first = gapStart_[static_cast<std::size_t>(f)];
    if (first < window_.first()) return false;
    const int gapFirst = window_.nextDifference(a, b, first, f + 1);
    if (gapFirst == 0) {
        runStart = 0;
        runEnd = window_.nextDifference(a, b, 1, f + 1) - 1;
        return true;
    }
    runEnd = gapFirst - 1;
    const int before = window_.previousDifference(a, b, first);
    if (before < 0 && window_.first() > 0) return false;
    runStart = before + 1;
    return true;
}

int SeedExtender::extendedStart(int a, int b, int start) {
    if (settings_.maxGapBp < 0) return start;
    while (start >= 2) {
        int runStart;
        int runEnd;
        if (!runBeforeGap(a, b, start, runStart, runEnd)) {
            ++cutWalks_;
            break;
        }
        // That seed grows over this one.
        if (isSeed(runStart, runEnd)) return -1;
        if (!isExtension(runStart, runEnd)) break;
        start = runStart;
    }
    return start;
}

void SeedExtender::Reaching::take(const Match* matches, int count) {
    for (const Match* m = matches; m != matches + count; ++m) {
        const int start = extender.extendedStart(m->a, m->b, m->start);
        if (start != m->start) extender.starts_.set(m->a, m->b, start < 0 ? kDropped : start);
    }
}

void SeedExtender::Ending::take(const Match* matches, int count) {
    for (const Match* m = matches; m != matches + count; ++m) extender.startExtension(*m);
}

void SeedExtender::startExtension(const Match& seed) {
    int start = seed.start;
    if (starts_.take(seed.a, seed.b, start) && start == kDropped) return;
    Extension x;
    x.a = std::min(seed.a, seed.b);
    x.b = std::max(seed.a, seed.b);
    x.start = start;
    x.end = seed.end;
    x.mismatch = seed.end + 1;
    if (settings_.maxGapBp < 0) {
        close(x, x.mismatch);
    } else {
        extensions_.push_back(x);
    }
}

// The gap of the step from the mismatch after the segment's end is the
// markers at most max-gap bp past it; the run tried starts after the gap's
// last mismatch and ends before the first mismatch past the gap. When it is
// an extension the segment ends there, and the next step starts from that
// mismatch.
bool SeedExtender::advance(Extension& x, int end) {
    for (;;) {
        if (x.gapEnd < 0) {
            // Read once the marker past the gap has come, before end.
            if (x.mismatch >= static_cast<int>(gapEnd_.size())) return false;
            const int past = gapEnd_[static_cast<std::size_t>(x.mismatch)];
            if (past >= end) return false;
            x.gapEnd = past;
            x.gapLast = window_.previousDifference(x.a, x.b, past);
            x.next = past;
        }
        const int m = window_.nextDifference(x.a, x.b, x.next, end);
        if (m == end) {
            x.next = end;
            return false;
        }
        if (!isExtension(x.gapLast + 1, m - 1)) {
            close(x, m);
            return true;
        }
        x.end = m - 1;
        x.mismatch = m;
        x.gapEnd = -1;
    }
}

// The earliest marker an open extension reads again.
int SeedExtender::Extension::needs() const { return gapEnd < 0 ? mismatch : next; }

void SeedExtender::advanceAll(int end) {
    std::size_t open = 0;
    needed_ = end;
    for (Extension& x : extensions_) {
        if (advance(x, end)) continue;
        extensions_[open++] = x;
        needed_ = std::min(needed_, x.needs());
    }
    extensions_.resize(open);
}

void SeedExtender::addMarker(const unsigned char* codes, int firstStart) {
    if (settings_.maxGapBp >= 0) findGaps(window_.size());
    window_.add(codes);
    const int n = window_.size();
    if (n % MarkerWindow::kBlock != 0) return;
    advanceAll(n);
    writeClosed();
    const long long span = std::max<long long>(static_cast<long long>(n) - firstStart, 0);
    const long long reach = std::max<long long>(reach_, 3 * span);
    window_.keepFrom(static_cast<int>(std::max<long long>(std::min<long long>(needed_, firstStart - reach), 0)));
}

// The last marker ends every step: the run tried reaches it, and a mismatch
// there within the gap counts into the run, as in hap-ibd; a step needs a
// marker past its first mismatch.
void SeedExtender::finish() {
    const int n = window_.size();
    const int last = n - 1;
    for (Extension& x : extensions_) {
        if (advance(x, n)) continue;
        if (x.mismatch < last) {
            const int gapLast = x.gapEnd < 0 ? window_.previousDifference(x.a, x.b, last) : x.gapLast;
            if (isExtension(gapLast + 1, last)) x.end = last;
        }
        close(x, last);
    }
    extensions_.clear();
    writeClosed();
}

void SeedExtender::abandon() {
    advanceAll(window_.size());
    writeClosed();
}

void SeedExtender::close(const Extension& x, int marker) {
    if (!(length(x.start, x.end) >= settings_.minOutputCM)) return;
    closed_.push_back(Closed{marker, Match{x.a, x.b, x.start, x.end}});
}

// In the order of the markers where the segments closed, then of the
// pairs, so that the output does not follow the hash; a segment that two
// seeds grew into is written once.
void SeedExtender::writeClosed() {
    if (closed_.empty()) return;
    auto key = [](const Closed& c) {
        return std::make_tuple(c.marker, c.segment.a, c.segment.b, c.segment.start, c.segment.end);
    };
    std::sort(closed_.begin(), closed_.end(),
              [&](const Closed& x, const Closed& y) { return key(x) < key(y); });
    written_.clear();
    for (std::size_t i = 0; i < closed_.size(); ++i) {
        if (i > 0 && key(closed_[i]) == key(closed_[i - 1])) continue;
        written_.push_back(closed_[i].segment);
    }
    closed_.clear();
    writer_.take(written_.data(), static_cast<int>(written_.size()));
}

}  // namespace corvan
