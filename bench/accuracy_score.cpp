/*
 * Splits segment lines into pieces on true haplotypes and measures how far reported and true
 * segments overlap. parseIbdLine numbers the sample names, and SwitchTable::cut turns a line into
 * segments whose pair comes from pairKey. mergeSegments sorts and joins them, an order
 * scoreSegments relies on: it walks two sorted lists side by side and hands scorePair the segments
 * of one pair at a time, adding up one Score. Keys and switches only match when their sample
 * numbers come from the same SampleIds.
 */
#include "accuracy_score.h"

#include <algorithm>
#include <climits>

int SampleIds::id(std::string_view name) {
    // The map is keyed by std::string, so key_ serves as a reusable buffer for the lookup.
    key_.assign(name.data(), name.size());
    const auto found = ids_.find(key_);
    if (found != ids_.end()) return found->second;
    const int id = static_cast<int>(ids_.size());
    ids_.emplace(key_, id);
    return id;
}

namespace {

// The next tab-separated field of line from at; at moves past its tab.
std::string_view nextField(std::string_view line, std::size_t& at) {
    // After the last field, at is line.size() + 1; clamping it makes further calls return empty
    // fields, which is how a short line shows up in parseIbdLine.
    const std::size_t begin = std::min(at, line.size());
    std::size_t end = line.find('\t', begin);
    if (end == std::string_view::npos) end = line.size();
    at = end + 1;
    return line.substr(begin, end - begin);
}

bool parseInt(std::string_view text, int& value) {
    // Ten digits suffice for INT_MAX and cannot overflow v. 2147483647 passes, 2147483648 is
    // refused further down, and value stays unchanged on failure.
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = 10 * v + (c - '0');
    }
    if (v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseHaplotype(std::string_view text, int& hap) { return parseInt(text, hap) && (hap == 1 || hap == 2); }

long long overlap(const Segment& a, const Segment& b) {
    const long long o = static_cast<long long>(std::min(a.end, b.end)) - std::max(a.start, b.start);
    return o > 0 ? o : 0;
}

bool byPairAndStart(const Segment& a, const Segment& b) {
    if (a.pair != b.pair) return a.pair < b.pair;
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
}

// One pair's true segments t and reported ones r.
void scorePair(const Segment* t, std::size_t nt, const Segment* r, std::size_t nr,
               const Thresholds& thresholds, Score& score) {
    for (std::size_t k = 0; k < nr; ++k) score.reportedLength += length(r[k]);
    // It only moves forward: both lists are sorted and disjoint, so a reported segment ending
    // before this true segment also ends before the later ones.
    std::size_t first = 0;  // the first reported segment that may meet t[i]
    for (std::size_t i = 0; i < nt; ++i) {
        const long long len = length(t[i]);
        while (first < nr && r[first].end < t[i].start) ++first;
        long long best = 0, covered = 0;
        // k leaves first where it is, because a long reported segment may reach into the next true
        // segment too.
        for (std::size_t k = first; k < nr && r[k].start <= t[i].end; ++k) {
            const long long o = overlap(t[i], r[k]);
            best = std::max(best, o);
            covered += o;
        }
        for (std::size_t x = 0; x < thresholds.recall.size(); ++x) {
            if (len < thresholds.recall[x]) continue;
            ++score.trueSegments[x];
            // Integers keep the 90% test exact: for a length of 1000, an overlap of 900 is enough
            // and 899 is not. Two pieces of 500 cover all of it, yet the segment is not found, as
            // best is the longest single overlap.
            score.found[x] += 10 * best >= 9 * len;
        }
        for (std::size_t x = 0; x < thresholds.cover.size(); ++x) {
            if (len < thresholds.cover[x]) continue;
            score.trueLength[x] += len;
            score.covered[x] += covered;
        }
        for (std::size_t x = 0; x < thresholds.precision.size(); ++x) {
            if (len >= thresholds.precision[x]) score.inside[x] += covered;
        }
    }
}

}  // namespace

bool parseIbdLine(std::string_view line, SampleIds& ids, IbdLine& out) {
    std::size_t at = 0;
    const std::string_view sample1 = nextField(line, at);
    const std::string_view hap1 = nextField(line, at);
    const std::string_view sample2 = nextField(line, at);
    const std::string_view hap2 = nextField(line, at);
    nextField(line, at);  // the chromosome
    const std::string_view start = nextField(line, at);
    const std::string_view end = nextField(line, at);
    if (sample1.empty() || sample2.empty() || !parseHaplotype(hap1, out.hap1) ||
        !parseHaplotype(hap2, out.hap2) || !parseInt(start, out.start) || !parseInt(end, out.end) ||
        out.start > out.end) {
        return false;
    }
    // Names get numbers only once the whole line is accepted, so a refused line adds no sample,
    // though it may have changed some fields of out.
    out.sample1 = ids.id(sample1);
    out.sample2 = ids.id(sample2);
    return true;
}

// Numbers each haplotype 2 * sample + hap - 1 and puts the first in the upper 32 bits: sample 3
// haplotype 2 is 7, sample 5 haplotype 1 is 10. The order counts, so the same two haplotypes given
// the other way round have a different key.
std::uint64_t pairKey(int sample1, int hap1, int sample2, int hap2) {
    const auto haplotype = [](int sample, int hap) { return static_cast<std::uint64_t>(2 * sample + hap - 1); };
    return haplotype(sample1, hap1) << 32 | haplotype(sample2, hap2);
}

void SwitchTable::add(int sample, int before, int from) {
    if (static_cast<std::size_t>(sample) >= bySample_.size()) bySample_.resize(static_cast<std::size_t>(sample) + 1);
    bySample_[static_cast<std::size_t>(sample)].push_back({before, from});
}

const std::vector<SwitchTable::Toggle>& SwitchTable::of(int sample) const {
    static const std::vector<Toggle> none;
    // A sample past the end of the table has no switches; the static empty list gives the returned
    // reference something lasting to refer to.
    return static_cast<std::size_t>(sample) < bySample_.size() ? bySample_[static_cast<std::size_t>(sample)] : none;
}

// Walks the switches of both samples together and closes a piece at each one inside the line. A
// line from 100 to 500 whose first sample switches with before 290 and from 300 gives 100 to 290
// on one haplotype and 300 to 500 on the other. The binary search needs each sample's switches in
// increasing order of from.
void SwitchTable::cut(const IbdLine& line, std::vector<Segment>& pieces) const {
    const auto afterStart = [&line](const std::vector<Toggle>& toggles) {
        return std::upper_bound(toggles.begin(), toggles.end(), line.start,
                                [](int position, const Toggle& t) { return position < t.from; });
    };
    const std::vector<Toggle>& a = of(line.sample1);
    const std::vector<Toggle>& b = of(line.sample2);
    auto nextA = afterStart(a), nextB = afterStart(b);
    // An odd number of switches at or before the start: the other haplotype.
    int hap1 = (nextA - a.begin()) % 2 ? 3 - line.hap1 : line.hap1;
    int hap2 = (nextB - b.begin()) % 2 ? 3 - line.hap2 : line.hap2;
    int start = line.start;
    for (;;) {
        const int fromA = nextA != a.end() ? nextA->from : INT_MAX;
        const int fromB = nextB != b.end() ? nextB->from : INT_MAX;
        const int from = std::min(fromA, fromB);
        if (from > line.end) break;
        const int before = fromA == from ? nextA->before : nextB->before;
        pieces.push_back({pairKey(line.sample1, hap1, line.sample2, hap2), start, before});
        // Two separate tests, so that a record where both samples switch makes one cut and
        // advances both lists.
        if (fromA == from) {
            hap1 = 3 - hap1;
            ++nextA;
        }
        if (fromB == from) {
            hap2 = 3 - hap2;
            ++nextB;
        }
        start = from;
    }
    pieces.push_back({pairKey(line.sample1, hap1, line.sample2, hap2), start, line.end});
}

void sortSegments(std::vector<Segment>& segments) {
    std::sort(segments.begin(), segments.end(), byPairAndStart);
}

void mergeSegments(std::vector<Segment>& segments, const std::vector<int>& positions) {
    sortSegments(segments);
    const auto nextRecord = [&positions](int position) {
        // With records at 100, 200 and 300, a segment ending at 200 is joined by one starting at
        // 300, since no record lies between them.
        const auto next = std::upper_bound(positions.begin(), positions.end(), position);
        return next != positions.end() ? *next : INT_MAX;
    };
    // Compacts in place: kept never passes the segment being read, so no unread segment is
    // overwritten.
    std::size_t kept = 0;
    for (const Segment& s : segments) {
        Segment* last = kept ? &segments[kept - 1] : nullptr;
        if (last && last->pair == s.pair && s.start <= nextRecord(last->end)) {
            // The later segment may lie wholly inside the last one, whose end must then stay.
            last->end = std::max(last->end, s.end);
        } else {
            segments[kept++] = s;
        }
    }
    segments.resize(kept);
}

Score scoreSegments(const std::vector<Segment>& truth, const std::vector<Segment>& reported,
                    const Thresholds& thresholds) {
    Score score;
    score.trueSegments.assign(thresholds.recall.size(), 0);
    score.found.assign(thresholds.recall.size(), 0);
    score.trueLength.assign(thresholds.cover.size(), 0);
    score.covered.assign(thresholds.cover.size(), 0);
    score.inside.assign(thresholds.precision.size(), 0);
    std::size_t t = 0, r = 0;
    while (t < truth.size() || r < reported.size()) {
        // The smaller pair at the two heads goes next, so a pair found in one list only is still
        // scored: true segments alone count as missed, reported ones alone add to reportedLength.
        // UINT64_MAX lets the reported list decide once the truth is used up.
        std::uint64_t pair = t < truth.size() ? truth[t].pair : UINT64_MAX;
        if (r < reported.size()) pair = std::min(pair, reported[r].pair);
        std::size_t tEnd = t, rEnd = r;
        while (tEnd < truth.size() && truth[tEnd].pair == pair) ++tEnd;
        while (rEnd < reported.size() && reported[rEnd].pair == pair) ++rEnd;
        scorePair(truth.data() + t, tEnd - t, reported.data() + r, rEnd - r, thresholds, score);
        t = tEnd;
        r = rEnd;
    }
    return score;
}
