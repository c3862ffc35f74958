#include "smoothing.h"

#include <algorithm>
#include <cstring>

namespace corvan {

namespace {

std::size_t count(int n) { return static_cast<std::size_t>(n); }

}  // namespace

Smoother::Smoother(int M, const SmoothingSettings& settings, std::vector<int> diploid)
    : M_(M),
      settings_(settings),
      rows_(2 * settings.context + 1),
      codes_(count(rows_) * count(M)),
      wide_(count(rows_)),
      after_(count(M)),
      order_(count(M)),
      divergence_(count(M)),
      rank_(count(M)),
      nextOrder_(count(M)),
      nextDivergence_(count(M)),
      sorted_(count(M)),
      diploid_(std::move(diploid)),
      swappedAt_(diploid_.size()),
      lookedAt_(diploid_.size()),
      repairs_(M, diploid_) {}

PhaseRepairs::PhaseRepairs(int M, const std::vector<int>& diploid)
    : sampleOf_(count(M), -1), bySample_(diploid.size()) {
    for (std::size_t i = 0; i < diploid.size(); ++i) {
        sampleOf_[count(diploid[i])] = static_cast<int>(i);
        sampleOf_[count(diploid[i] + 1)] = static_cast<int>(i);
    }
}

const std::vector<PhaseRepair>& PhaseRepairs::of(int h) const {
    static const std::vector<PhaseRepair> kNone;
    const int sample = sampleOf(h);
    return sample < 0 ? kNone : bySample_[count(sample)];
}

void PhaseRepairs::add(const PhaseRepair& repair) {
    bySample_[count(sampleOf(repair.haplotype))].push_back(repair);
}

void PhaseRepairs::clear() {
    for (std::vector<PhaseRepair>& repairs : bySample_) repairs.clear();
}

// The rows of the sites kept, a bit row, seven arrays of ints and one of
// bytes, and the samples' state: about 2 x context + 60 bytes per haplotype.
std::size_t Smoother::storageBytes(int M, int context) {
    return count(M) * (count(2 * context + 1) + sizeof(std::uint64_t) + 7 * sizeof(int) + 1 +
                       (2 * sizeof(int) + sizeof(std::vector<PhaseRepair>)) / 2);
}

void Smoother::begin() {
    pushed_ = 0;
    returned_ = 0;
    wideAfter_ = 0;
    std::fill(after_.begin(), after_.end(), 0);
    for (int i = 0; i < M_; ++i) order_[count(i)] = i;
    std::fill(divergence_.begin(), divergence_.end(), 0);
    std::fill(swappedAt_.begin(), swappedAt_.end(), -1);
    std::fill(lookedAt_.begin(), lookedAt_.end(), -1);
    repairs_.clear();
    swapped_.clear();
}

unsigned char* Smoother::row(int site) { return codes_.data() + count(site % rows_) * count(M_); }

const unsigned char* Smoother::row(int site) const {
    return codes_.data() + count(site % rows_) * count(M_);
}

// A site comes in with the repairs so far applied to it.
const unsigned char* Smoother::push(const unsigned char* codes) {
    const int L = settings_.context;
    const int t = pushed_++;
    unsigned char* r = row(t);
    std::memcpy(r, codes, count(M_));
    for (const int sample : swapped_) {
        const int h = diploid_[count(sample)];
        std::swap(r[h], r[h + 1]);
    }
    // The bit rows hold the sites t - L + 1 to t, the oldest in bit 0.
    const int top = L - 1;
    unsigned char wide = 0;
    for (int h = 0; h < M_; ++h) {
        wide |= r[h];
        after_[count(h)] = after_[count(h)] >> 1 | std::uint64_t(r[h] & 1) << top;
    }
    wide_[count(t % rows_)] = wide > 1;
    wideAfter_ += wide > 1;
    if (t < L) return nullptr;
    // Site t - L leaves the context after the site decided now.
    wideAfter_ -= wide_[count((t - L) % rows_)];
    return emit(t - L);
}

const unsigned char* Smoother::drain() {
    if (returned_ == pushed_) return nullptr;
    return row(returned_++);
}

// The site's row takes its final codes: past k only they are read, and the
// row is given back until it is used again, 2 x context + 1 sites later.
const unsigned char* Smoother::emit(int k) {
    // Later sites' codes are gathered by rank as the site before is sorted.
    if (k == 0) std::memcpy(sorted_.data(), row(0), count(M_));
    switches_.clear();
    const bool decided = k >= settings_.context;
    if (decided && settings_.switchSupport > 0) repair(k);
    if (decided && settings_.support > 0) smooth(k);
    sortBy(k);
    ++returned_;
    return row(k);
}

int Smoother::nextChange(int b) const {
    const unsigned char* sorted = sorted_.data();
    for (; b + 8 <= M_; b += 8) {
        std::uint64_t here;
        std::uint64_t above;
        std::memcpy(&here, sorted + b, 8);
        std::memcpy(&above, sorted + b - 1, 8);
        if (here != above) break;
    }
    for (; b < M_; ++b) {
        if (sorted[b] != sorted[b - 1]) return b;
    }
    return M_;
}

// ---------------------------------------------------------------- repair

// A neighbour that goes on with the other haplotype carries that one's
// allele at k, so only samples with a haplotype within `neighbours` places
// of another allele are looked at: those near the ends of the runs of
// equal alleles.
void Smoother::repair(int k) {
    const unsigned char* codes = row(k);
    const int K = settings_.neighbours;
    int checked = -1;  // the last rank looked at
    for (int b = nextChange(1); b < M_; b = nextChange(b + 1)) {
        const int last = std::min(M_ - 1, b + K - 1);
        for (int i = std::max(checked + 1, b - K); i <= last; ++i) {
            const int sample = repairs_.sampleOf(order_[count(i)]);
            if (sample < 0 || lookedAt_[count(sample)] == k) continue;
            lookedAt_[count(sample)] = k;
            const int h = diploid_[count(sample)];
            if (codes[h] != codes[h + 1] && switchedBefore(h, h + 1, k)) {
                switches_.push_back(PhaseRepair{k, h, homozygousSince(h, k)});
            }
        }
        checked = last;
    }
    for (const PhaseRepair& repaired : switches_) {
        swapFrom(k, repairs_.sampleOf(repaired.haplotype));
        repairs_.add(repaired);
    }
}

// A neighbour that goes on with its own haplotype settles it.
bool Smoother::switchedBefore(int h0, int h1, int k) const {
    const unsigned char* codes = row(k);
    const int* order = order_.data();
    const int* d = divergence_.data();
    const int latestStart = k - settings_.context;
    auto goesOn = [&](int m, int x) { return codes[m] == codes[x] && agreeAfter(m, x, k); };
    int cross = 0;
    for (const int x : {h0, h1}) {
        const int y = x == h0 ? h1 : h0;
        const int i = rank_[count(x)];
        auto stays = [&](int r) {
            const int m = order[r];
            if (m == y) return false;
            if (goesOn(m, x)) return true;
            cross += goesOn(m, y);
            return false;
        };
        int start = 0;
        for (int r = i - 1; r >= 0 && r >= i - settings_.neighbours; --r) {
            start = std::max(start, d[r + 1]);
            if (start > latestStart) break;
            if (stays(r)) return false;
        }
        start = 0;
        for (int r = i + 1; r < M_ && r <= i + settings_.neighbours; ++r) {
            start = std::max(start, d[r]);
            if (start > latestStart) break;
            if (stays(r)) return false;
        }
    }
    return cross >= settings_.switchSupport;
}

// The first site after the sample's last heterozygous one before k, in
// the final codes: among the context sites kept, or else the start of the
// match of its two haplotypes, which is then long, so that few haplotypes
// stand between them in the order.
int Smoother::homozygousSince(int h, int k) const {
    for (int s = k - 1; s >= k - settings_.context; --s) {
        const unsigned char* r = row(s);
        if (r[h] != r[h + 1]) return s + 1;
    }
    const int* d = divergence_.data();
    const int first = std::min(rank_[count(h)], rank_[count(h + 1)]);
    const int last = std::max(rank_[count(h)], rank_[count(h + 1)]);
    int start = 0;
    for (int r = first + 1; r <= last; ++r) start = std::max(start, d[r]);
    return start;
}

// The sample's haplotypes are swapped in the sites kept from k on, and in
// those to come.
void Smoother::swapFrom(int k, int sample) {
    const int h = diploid_[count(sample)];
    for (int s = k; s < pushed_; ++s) {
        unsigned char* r = row(s);
        std::swap(r[h], r[h + 1]);
    }
    std::swap(after_[count(h)], after_[count(h + 1)]);
    std::swap(sorted_[count(rank_[count(h)])], sorted_[count(rank_[count(h + 1)])]);
    int& at = swappedAt_[count(sample)];
    if (at < 0) {
        at = static_cast<int>(swapped_.size());
        swapped_.push_back(sample);
    } else {
        const int last = swapped_.back();
        swapped_[count(at)] = last;
        swappedAt_[count(last)] = at;
        swapped_.pop_back();
        at = -1;
    }
}

// ---------------------------------------------------------------- smoothing

// Only a haplotype with another allele within `neighbours` places of it in
// the order can be contradicted. The decisions read the codes as read by
// rank, which take the changes only once all are made, so that the changes
// do not depend on each other.
void Smoother::smooth(int k) {
    const int* order = order_.data();
    unsigned char* codes = row(k);
    const int K = settings_.neighbours;
    changes_.clear();
    int checked = -1;  // the last rank looked at
    for (int b = nextChange(1); b < M_; b = nextChange(b + 1)) {
        const int last = std::min(M_ - 1, b + K - 1);
        for (int i = std::max(checked + 1, b - K); i <= last; ++i) {
            const int theirs = contradiction(i, k);
            if (theirs < 0) continue;
            codes[order[i]] = static_cast<unsigned char>(theirs);
            changes_.push_back(i);
        }
        checked = last;
    }
    for (const int i : changes_) sorted_[count(i)] = codes[order[i]];
    changed_ += static_cast<long long>(changes_.size());
}

int Smoother::contradiction(int i, int k) const {
    const int* order = order_.data();
    const int* d = divergence_.data();
    const unsigned char* sorted = sorted_.data();
    const int h = order[i];
    const int own = sorted[i];
    const int latestStart = k - settings_.context;  // a match that starts later is too short
    int theirs = -1;
    int support = 0;
    // A neighbour counts when it agrees on both sides; one with h's own
    // allele, or with a second other allele, settles it.
    auto agrees = [&](int r) {
        if (!agreeAfter(h, order[r], k)) return true;
        const int code = sorted[r];
        if (code == own || (theirs >= 0 && code != theirs)) return false;
        theirs = code;
        ++support;
        return true;
    };
    int start = 0;
    for (int r = i - 1; r >= 0 && r >= i - settings_.neighbours; --r) {
        start = std::max(start, d[r + 1]);
        if (start > latestStart) break;
        if (!agrees(r)) return -1;
    }
    start = 0;
    for (int r = i + 1; r < M_ && r <= i + settings_.neighbours; ++r) {
        start = std::max(start, d[r]);
        if (start > latestStart) break;
        if (!agrees(r)) return -1;
    }
    return support >= settings_.support ? theirs : -1;
}

bool Smoother::agreeAfter(int h, int m, int k) const {
    if (wideAfter_ == 0) return after_[count(h)] == after_[count(m)];
    for (int s = k + 1; s <= k + settings_.context; ++s) {
        const unsigned char* r = row(s);
        if (r[h] != r[m]) return false;
    }
    return true;
}

// ---------------------------------------------------------------- order

// The column update of Durbin's algorithm 2 with one bucket per code: the
// haplotypes in the order of their final codes at k (sorted_ holds them by
// rank), stably, each with the start of its match with the one above it
// through k (k + 1 when they differ). Then the ranks, and the codes of site
// k + 1 gathered in the new order for the next site's decisions.
void Smoother::sortBy(int k) {
    if (wide_[count(k % rows_)]) {
        sortByAnyCodes(k);
    } else {
        sortByTwoCodes(k);
    }
    order_.swap(nextOrder_);
    divergence_.swap(nextDivergence_);
    const int* order = order_.data();
    const unsigned char* next = row(k + 1);
    int* rank = rank_.data();
    unsigned char* sorted = sorted_.data();
    for (int i = 0; i < M_; ++i) {
        const int h = order[i];
        sorted[i] = next[h];
        rank[h] = i;
    }
}

// Run by run of equal codes: a run goes whole to its code's place with its
// divergence values, but for its first haplotype's, which is the largest
// over the run of the other code before it, or k + 1 when it is its code's
// first.
void Smoother::sortByTwoCodes(int k) {
    const unsigned char* sorted = sorted_.data();
    const int* order = order_.data();
    const int* d = divergence_.data();
    int total = 0;
    for (int i = 0; i < M_; ++i) total += sorted[i];
    int at[2] = {0, M_ - total};
    int pending[2] = {k + 1, k + 1};
    for (int s = 0; s < M_;) {
        const int e = nextChange(s + 1);
        const int c = sorted[s];
        int* toOrder = nextOrder_.data() + at[c];
        int* toD = nextDivergence_.data() + at[c];
        std::copy(order + s, order + e, toOrder);
        std::copy(d + s + 1, d + e, toD + 1);
        toD[0] = std::max(pending[c], d[s]);
        pending[c] = 0;
        pending[1 - c] = std::max(pending[1 - c], *std::max_element(d + s, d + e));
        at[c] += e - s;
        s = e;
    }
}

void Smoother::sortByAnyCodes(int k) {
    const unsigned char* sorted = sorted_.data();
    int highest = 0;
    int counts[kMaxCodes] = {};
    for (int i = 0; i < M_; ++i) {
        ++counts[sorted[i]];
        highest = std::max(highest, static_cast<int>(sorted[i]));
    }
    int fill[kMaxCodes];
    int since[kMaxCodes];
    for (int c = 0, at = 0; c <= highest; at += counts[c++]) {
        fill[c] = at;
        since[c] = k + 1;
    }
    const int* d = divergence_.data();
    for (int r = 0; r < M_; ++r) {
        for (int c = 0; c <= highest; ++c) since[c] = std::max(since[c], d[r]);
        const int c = sorted[r];
        const int to = fill[c]++;
        nextOrder_[count(to)] = order_[count(r)];
        nextDivergence_[count(to)] = since[c];
        since[c] = 0;
    }
}

}  // namespace corvan
