/*
 * Joins the exact runs of a pair of haplotypes into chains and passes on to the writer those that
 * hold a seed and are long enough. take starts or extends a chain and queues a check of it;
 * endSite moves a check to the watch list once its window is past, and closes chains whose pair
 * differs. At a site, keepCodes and take must come before endSite, which compares the kept codes
 * and relies on the new runs being joined already. The last site takes enterLastSite, take and
 * finish instead.
 */
#include "tolerant_chains.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace corvan {

// A tie for the most frequent allele counts as second: counts of 5, 3 and 5 end with first 5 and
// second 5.
bool MarkerTest::isMarker(const unsigned char* codes, int haplotypes, int alleles) {
    if (minMac_ == 0) return true;
    std::fill(counts_.begin(), counts_.begin() + alleles, 0);
    for (int h = 0; h < haplotypes; ++h) ++counts_[codes[h]];
    int first = 0;
    int second = 0;
    for (int a = 0; a < alleles; ++a) {
        const int n = counts_[static_cast<std::size_t>(a)];
        if (n > first) {
            second = first;
            first = n;
        } else if (n > second) {
            second = n;
        }
    }
    return second >= minMac_;
}

namespace {

// The smaller index goes in the upper half, so (7, 3) and (3, 7) share one key.
std::uint64_t pairKey(int a, int b) {
    if (a > b) std::swap(a, b);
    return static_cast<std::uint64_t>(a) << 32 | static_cast<std::uint32_t>(b);
}

int firstOf(std::uint64_t key) { return static_cast<int>(key >> 32); }
int secondOf(std::uint64_t key) { return static_cast<int>(key & 0xffffffffu); }

}  // namespace

ChainJoiner::ChainJoiner(const TolerantSettings& settings, const ChromosomeSites& markers,
                         SegmentWriter& writer)
    : settings_(settings),
      seed_(settings.seed()),
      extension_(settings.extension()),
      markers_(markers),
      writer_(writer) {}

void ChainJoiner::keepCodes(const unsigned char* codes, int haplotypes) {
    codes_.assign(codes, codes + haplotypes);
}

// With a single mismatch between the runs, end + 1 and start - 1 are the same marker: the gap is 0
// and they join even at max-gap 0. A negative max-gap turns joining off.
bool ChainJoiner::joins(int end, int start) const {
    if (settings_.maxGapBp < 0) return false;
    const SiteColumn<int>& position = markers_.position;
    const long long gap = static_cast<long long>(position[static_cast<std::size_t>(start - 1)]) -
                          position[static_cast<std::size_t>(end + 1)];
    return gap <= settings_.maxGapBp;
}

void ChainJoiner::take(const Match* matches, int count) {
    for (const Match* m = matches; m != matches + count; ++m) {
        const std::uint64_t key = pairKey(m->a, m->b);
        const bool seed = seed_.met(markers_, m->start, m->end);
        auto found = chains_.try_emplace(key, Chain{m->start, m->end, seed});
        Chain& chain = found.first->second;
        if (!found.second) {
            if (joins(chain.end, m->start)) {
                chain.end = m->end;
                chain.seeded = chain.seeded || seed;
            } else {
                // Only at the last site, before the chain's window was checked.
                close(key, chain);
                chain = Chain{m->start, m->end, seed};
            }
        }
        // At the last site a run may reach the last marker, with no position at end + 1; finish
        // closes what is left, so no check is needed.
        if (!atLastSite_) {
            const long long windowEnd =
                static_cast<long long>(markers_.position[static_cast<std::size_t>(m->end + 1)]) +
                settings_.maxGapBp;
            windows_.push_back(Check{key, m->end, windowEnd, -1});
        }
    }
}

// A chain that has grown has another end, so its older checks find nothing here and lapse.
ChainJoiner::Chain* ChainJoiner::current(const Check& check) {
    const auto found = chains_.find(check.key);
    if (found == chains_.end() || found->second.end != check.end) return nullptr;
    return &found->second;
}

bool ChainJoiner::pairDiffers(std::uint64_t key) const {
    return codes_[static_cast<std::size_t>(firstOf(key))] !=
           codes_[static_cast<std::size_t>(secondOf(key))];
}

// On false the check is dropped: its chain has grown or is gone, was closed here, or its pair has
// agreed long enough that a later report will queue a new check.
bool ChainJoiner::stillOpen(const Check& check, int k) {
    Chain* chain = current(check);
    if (!chain) return false;
    if (pairDiffers(check.key)) {
        close(check.key, *chain);
        chains_.erase(check.key);
        return false;
    }
    return !extension_.met(markers_, check.watchedFrom, k);
}

void ChainJoiner::endSite(int k) {
    stillWatched_.clear();
    for (const Check& check : watched_) {
        if (stillOpen(check, k)) stillWatched_.push_back(check);
    }
    watched_.swap(stillWatched_);
    const long long here = markers_.position[static_cast<std::size_t>(k)];
    // Strict, as a mismatch right at the window's end can still join: with pos[end + 1] at 1000
    // and max-gap 500, the check stays queued at 1500 and leaves at 1501.
    while (!windows_.empty() && windows_.front().windowEnd < here) {
        Check check = windows_.front();
        windows_.pop_front();
        check.watchedFrom = k;
        if (stillOpen(check, k)) watched_.push_back(check);
    }
    writeClosed();
}

void ChainJoiner::finish() {
    for (const auto& entry : chains_) close(entry.first, entry.second);
    chains_.clear();
    windows_.clear();
    watched_.clear();
    atLastSite_ = false;
    writeClosed();
}

// Leaves the entry in chains_ to the caller, since finish calls this while it iterates over the
// map.
void ChainJoiner::close(std::uint64_t key, const Chain& chain) {
    if (!chain.seeded) return;
    const SiteColumn<double>& cM = markers_.cM;
    const double length =
        cM[static_cast<std::size_t>(chain.end)] - cM[static_cast<std::size_t>(chain.start)];
    if (!(length >= settings_.minOutputCM)) return;
    closed_.push_back(Match{firstOf(key), secondOf(key), chain.start, chain.end});
}

// In the order of the pairs, so that the output does not follow the hash.
void ChainJoiner::writeClosed() {
    if (closed_.empty()) return;
    std::sort(closed_.begin(), closed_.end(), [](const Match& x, const Match& y) {
        return std::tie(x.a, x.b, x.start) < std::tie(y.a, y.b, y.start);
    });
    writer_.take(closed_.data(), static_cast<int>(closed_.size()));
    closed_.clear();
}

}  // namespace corvan
