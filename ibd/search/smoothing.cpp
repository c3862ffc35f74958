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
      diploid_(std::move(diploid)),
      pairOf_(count(M), -1),
      swapped_(diploid_.size()),
      repairSites_(diploid_.size()),
      lastHeterozygous_(diploid_.size()),
      rank_(diploid_.empty() ? 0 : count(M)),
      nearChange_(diploid_.empty() ? 0 : count(M)),
      rows_(count(settings.context + 1) * count(M)),
      wide_(count(settings.context + 1)),
      after_(count(M)),
      order_(count(M)),
      divergence_(count(M)),
      nextOrder_(count(M)),
      nextDivergence_(count(M)),
      spareOrder_(count(M)),
      spareDivergence_(count(M)),
      sorted_(count(M)),
      nextSorted_(count(M)),
      spareSorted_(count(M)),
      out_(count(M)) {
    for (std::size_t i = 0; i < diploid_.size(); ++i) {
        pairOf_[count(diploid_[i])] = static_cast<int>(i);
        pairOf_[count(diploid_[i] + 1)] = static_cast<int>(i);
    }
}

// The rows of the sites kept, a bit row, seven arrays of ints and five of
// bytes, and the samples' state: about context + 60 bytes per haplotype.
std::size_t Smoother::storageBytes(int M, int context) {
    return count(M) * (count(context + 1) + sizeof(std::uint64_t) + 8 * sizeof(int) + 5 +
                       sizeof(std::vector<PhaseRepair>) / 2);
}

void Smoother::begin() {
    pushed_ = 0;
    returned_ = 0;
    wideAfter_ = 0;
    std::fill(after_.begin(), after_.end(), 0);
    for (int i = 0; i < M_; ++i) order_[count(i)] = i;
    std::fill(divergence_.begin(), divergence_.end(), 0);
    std::fill(swapped_.begin(), swapped_.end(), 0);
    repairs_.clear();
    for (std::vector<PhaseRepair>& sites : repairSites_) sites.clear();
    std::fill(lastHeterozygous_.begin(), lastHeterozygous_.end(), -1);
}


const unsigned char* Smoother::row(int site) const {
    return rows_.data() + count(site % (settings_.context + 1)) * count(M_);
}

const unsigned char* Smoother::push(const unsigned char* codes) {
    const int L = settings_.context;
    const int t = pushed_++;
    unsigned char* r = rows_.data() + count(t % (L + 1)) * count(M_);
    std::memcpy(r, codes, count(M_));
    for (std::size_t i = 0; i < diploid_.size(); ++i) {
        unsigned char* pair = r + diploid_[i];
        const unsigned char first = pair[0];
        const unsigned char second = pair[1];
        pair[0] = swapped_[i] ? second : first;
        pair[1] = swapped_[i] ? first : second;
    }
    // The bit rows hold the sites t - L + 1 to t, the oldest in bit 0.
    const int top = L - 1;
    unsigned char wide = 0;
    for (int h = 0; h < M_; ++h) {
        wide |= r[h];
        after_[count(h)] = after_[count(h)] >> 1 | std::uint64_t(r[h] & 1) << top;
    }
    wide_[count(t % (L + 1))] = wide > 1;
    wideAfter_ += wide > 1;
    if (t < L) return nullptr;
    // Site t - L leaves the context after the site decided now.
    wideAfter_ -= wide_[count((t - L) % (L + 1))];
    emit(t - L);
    return out_.data();
}

const unsigned char* Smoother::drain() {
    if (returned_ == pushed_) return nullptr;
    std::memcpy(out_.data(), row(returned_++), count(M_));
    return out_.data();
}

void Smoother::emit(int k) {
    if (settings_.switchSupport > 0 && !diploid_.empty()) repair(k);
    std::memcpy(out_.data(), row(k), count(M_));
    if (k >= settings_.context && settings_.support > 0) smooth(k);
    sortBy(k, out_.data());
    ++returned_;
}

// The first rank from b on whose code differs from the one above, eight
// ranks at a time; M when there is none.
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

// Only a haplotype with another allele within `neighbours` places of it in
// the order can be contradicted: those near the ends of the runs of equal
// alleles.
void Smoother::smooth(int k) {
    const int* order = order_.data();
    const int K = settings_.neighbours;
    int checked = -1;  // the last rank looked at
    for (int b = nextChange(1); b < M_; b = nextChange(b + 1)) {
        const int last = std::min(M_ - 1, b + K - 1);
        for (int i = std::max(checked + 1, b - K); i <= last; ++i) {
            const int theirs = contradiction(i, k);
            if (theirs < 0) continue;
            out_[count(order[i])] = static_cast<unsigned char>(theirs);
            ++changed_;
        }
        checked = last;
    }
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

// A phase switch in a sample between k - 1 and k: the neighbours of its
// two haplotypes before k go on, from k, with the other one. Such a
// neighbour carries the other haplotype's allele at k, so only samples
// with a haplotype near the end of a run of equal alleles are looked at.
void Smoother::repair(int k) {
    const unsigned char* codes = row(k);
    const bool decided = k >= settings_.context;
    if (decided) markNearChanges();
    switches_.clear();
    for (std::size_t i = 0; i < diploid_.size(); ++i) {
        const int h = diploid_[i];
        if (codes[h] == codes[h + 1]) continue;
        if (decided && (nearChange_[count(rank_[count(h)])] || nearChange_[count(rank_[count(h + 1)])]) &&
            switchedBefore(h, h + 1, k)) {
            switches_.push_back(PhaseRepair{k, h, lastHeterozygous_[i] + 1});
        }
        // As read, repaired so far: where the switch may have been.
        lastHeterozygous_[i] = k;
    }
    for (const PhaseRepair& repaired : switches_) {
        const int h = repaired.haplotype;
        const int i = pairOf_[count(h)];
        for (int s = k; s < pushed_; ++s) {
            unsigned char* r = rows_.data() + count(s % (settings_.context + 1)) * count(M_);
            std::swap(r[h], r[h + 1]);
        }
        std::swap(after_[count(h)], after_[count(h + 1)]);
        std::swap(sorted_[count(rank_[count(h)])], sorted_[count(rank_[count(h + 1)])]);
        swapped_[count(i)] ^= 1;
        repairs_.push_back(repaired);
        repairSites_[count(i)].push_back(repaired);
    }
}

// The ranks within `neighbours` places of another allele.
void Smoother::markNearChanges() {
    const int K = settings_.neighbours;
    std::fill(nearChange_.begin(), nearChange_.end(), 0);
    for (int b = nextChange(1); b < M_; b = nextChange(b + 1)) {
        const int first = std::max(0, b - K);
        std::fill(nearChange_.begin() + first, nearChange_.begin() + std::min(M_, b + K), 1);
    }
}

const std::vector<PhaseRepair>& Smoother::repairsOf(int h) const {
    static const std::vector<PhaseRepair> kNone;
    const int i = pairOf_[count(h)];
    return i < 0 ? kNone : repairSites_[count(i)];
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

bool Smoother::agreeAfter(int h, int m, int k) const {
    if (wideAfter_ == 0) return after_[count(h)] == after_[count(m)];
    for (int s = k + 1; s <= k + settings_.context; ++s) {
        const unsigned char* r = row(s);
        if (r[h] != r[m]) return false;
    }
    return true;
}

// The column update of Durbin's algorithm 2 with one bucket per code: the
// haplotypes in the order of their codes at k, stably, each with the start
// of its match with the one above it through k (k + 1 when they differ).
// The codes of site k + 1 as read are gathered in the new order on the way,
// for the next site's smoothing.
void Smoother::sortBy(int k, const unsigned char* codes) {
    const unsigned char* next = row(k + 1);
    if (wide_[count(k % (settings_.context + 1))]) {
        sortByAnyCodes(k, codes, next);
    } else {
        sortByTwoCodes(k, codes, next);
    }
    order_.swap(nextOrder_);
    divergence_.swap(nextDivergence_);
    sorted_.swap(nextSorted_);
    if (!rank_.empty()) {
        for (int i = 0; i < M_; ++i) rank_[count(order_[count(i)])] = i;
    }
}

// Each haplotype is written to both buckets and counted in its own, so
// that the loop has no branch on its code.
void Smoother::sortByTwoCodes(int k, const unsigned char* codes, const unsigned char* next) {
    const int* order = order_.data();
    const int* d = divergence_.data();
    int* order0 = nextOrder_.data();
    int* d0 = nextDivergence_.data();
    unsigned char* next0 = nextSorted_.data();
    int* order1 = spareOrder_.data();
    int* d1 = spareDivergence_.data();
    unsigned char* next1 = spareSorted_.data();
    int u = 0;
    int v = 0;
    int p = k + 1;
    int q = k + 1;
    for (int r = 0; r < M_; ++r) {
        const int h = order[r];
        p = std::max(p, d[r]);
        q = std::max(q, d[r]);
        const unsigned char x = next[h];
        const int one = codes[h];
        order0[u] = h;
        d0[u] = p;
        next0[u] = x;
        order1[v] = h;
        d1[v] = q;
        next1[v] = x;
        u += 1 - one;
        v += one;
        p = one ? p : 0;
        q = one ? 0 : q;
    }
    std::memcpy(order0 + u, order1, count(v) * sizeof(int));
    std::memcpy(d0 + u, d1, count(v) * sizeof(int));
    std::memcpy(next0 + u, next1, count(v));
}

void Smoother::sortByAnyCodes(int k, const unsigned char* codes, const unsigned char* next) {
    int highest = 0;
    int counts[kMaxCodes] = {};
    for (int h = 0; h < M_; ++h) {
        ++counts[codes[h]];
        highest = std::max(highest, static_cast<int>(codes[h]));
    }
    int fill[kMaxCodes];
    int since[kMaxCodes];
    for (int c = 0, at = 0; c <= highest; at += counts[c++]) {
        fill[c] = at;
        since[c] = k + 1;
    }
    const int* order = order_.data();
    const int* d = divergence_.data();
    for (int r = 0; r < M_; ++r) {
        for (int c = 0; c <= highest; ++c) since[c] = std::max(since[c], d[r]);
        const int h = order[r];
        const int c = codes[h];
        const std::size_t to = count(fill[c]++);
        nextOrder_[to] = h;
        nextDivergence_[to] = since[c];
        nextSorted_[to] = next[h];
        since[c] = 0;
    }
}

}  // namespace corvan
