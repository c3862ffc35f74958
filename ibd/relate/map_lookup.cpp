#include "map_lookup.h"

#include <algorithm>

namespace corvan {

namespace {

// The interval of position on bp: the first i with bp[i + 1] > position,
// or the last interval.
int intervalOf(const std::vector<int>& bp, int position, int from, int to) {
    const auto found = std::upper_bound(bp.begin() + from + 1, bp.begin() + to + 1, position);
    return std::min(static_cast<int>(found - bp.begin()) - 1, static_cast<int>(bp.size()) - 2);
}

// Buckets of at most this many intervals are walked rather than searched.
constexpr int kShortBucket = 8;

}  // namespace

MapLookup::MapLookup(const ChromosomeMap& map) : map_(&map) {
    const std::vector<int>& bp = map.bp;
    const long long span = static_cast<long long>(bp.back()) - bp.front();
    // About one map position per bucket.
    while ((span >> shift_) > static_cast<long long>(bp.size())) ++shift_;
    const int buckets = static_cast<int>(span >> shift_) + 1;
    firstInterval_.resize(buckets + 1);
    const int last = static_cast<int>(bp.size()) - 2;
    for (int b = 0; b < buckets; ++b) {
        const long long position = bp.front() + (static_cast<long long>(b) << shift_);
        firstInterval_[b] = intervalOf(bp, static_cast<int>(position), 0, last);
    }
    firstInterval_[buckets] = last;
    for (int i = 0; i <= last; ++i) {
        rate_.push_back((map.cM[i + 1] - map.cM[i]) / (bp[i + 1] - bp[i]));
    }
}

double MapLookup::cMAt(int position) const {
    const std::vector<int>& bp = map_->bp;
    const std::vector<double>& cM = map_->cM;
    int i = 0;
    if (position > bp.front()) {
        const long long b = std::min<long long>((static_cast<long long>(position) - bp.front()) >> shift_,
                                                static_cast<long long>(firstInterval_.size()) - 2);
        const int from = firstInterval_[b];
        const int to = firstInterval_[b + 1];
        if (to - from <= kShortBucket) {
            // A bucket holds about one map position: a few steps cost less
            // than the unpredictable branches of a binary search.
            i = from;
            while (i < to && bp[i + 1] <= position) ++i;
        } else {
            i = intervalOf(bp, position, from, to);
        }
    }
    return cM[i] + rate_[i] * (static_cast<double>(position) - bp[i]);
}

}  // namespace corvan
