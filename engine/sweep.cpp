// The sweep over runs of equal codes.
//
// At each site the sorted positions split into maximal runs of haplotypes
// with the same code. Everything per site is done per run where it can be:
// the column update copies whole runs into their code's place, the
// divergence value of a run's first haplotype comes from a stack of run
// maxima (so the cost does not grow with the number of codes), and the
// reports visit only the pairs they print.
#include "sweep.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>

#include "kernels.h"
#include "run_copy.h"
#include "suffix_maxima.h"

namespace corvan {

namespace {

constexpr int kBatch = 4096;

// The working storage of a sweep, laid out in one allocation. lay calls
// place(pointer, count) for every array in turn, so that the sizes that are
// counted are the sizes that are used.
struct Arrays {
    int* a;
    int* d;  // with one more entry, the sentinel of the set-maximal scans
    int* nextA;
    int* nextD;
    unsigned char* codes;  // code of a[i] at the current site
    int* runStart;         // with the end of the last run after it
    int* nextRunStart;
    int* runMax;
    int* runFirstDivergence;
    // Whether the set-maximal scan up from a run's first haplotype, or down
    // from its last, meets no partner with the run's code, and so prints.
    unsigned char* upScanPrints;
    unsigned char* downScanPrints;
    // The runs of each code in position order: the first one, and after each
    // run the next one with its code (-1 after the last).
    int* lastRun;
    int* firstRun;
    int* nextRunOfCode;
    Match* batch;

    template <class Place>
    void lay(std::size_t M, std::size_t codeCount, Place&& place) {
        place(a, M);
        place(d, M + 1);
        place(nextA, M);
        place(nextD, M + 1);
        place(codes, M);
        place(runStart, M + 1);
        place(nextRunStart, M + 1);
        place(runMax, M);
        place(runFirstDivergence, M);
        place(upScanPrints, M);
        place(downScanPrints, M);
        place(lastRun, codeCount);
        place(firstRun, codeCount);
        place(nextRunOfCode, M);
        place(batch, std::size_t(kBatch));
    }
};

constexpr std::size_t kAlign = 64;

std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// Points the arrays into the allocation at base (when there is one); returns
// its size.
std::size_t layOut(Arrays& arrays, int M, int codes, char* base) {
    std::size_t used = 0;
    arrays.lay(static_cast<std::size_t>(M), static_cast<std::size_t>(codes),
               [&](auto*& pointer, std::size_t count) {
                   using T = std::remove_reference_t<decltype(*pointer)>;
                   if (base) pointer = reinterpret_cast<T*>(base + used);
                   used = alignUp(used + count * sizeof(T));
               });
    return used;
}

}  // namespace

// The working storage of one search and the per-site steps on it.
//
// The next arrays (nextA, nextD and nextRunStart) are written only by the
// column update, and are free until then: the reports and linkRuns use them
// as scratch, so that the working storage stays small.
class Sweep {
public:
    Sweep(int M, int codes, MatchSink& sink);

    static std::size_t storageBytes(int M, int codes) {
        Arrays arrays;
        return layOut(arrays, M, codes, nullptr);
    }

    // Gathers the codes of site 0 in the initial order.
    void start(const unsigned char* first);
    // The same from a state at another site.
    void startFrom(const unsigned char* first, const SweepState& from);
    void saveState(SweepState& into) const;
    // The column update, in two passes. linkRuns computes, per run, the
    // divergence value its first haplotype gets, and for the set-maximal
    // search whether the scans from its ends print; copyRuns copies every
    // run into its code's place, gathering the codes of the next site on the
    // way.
    template <bool setMaximal>
    void linkRuns();
    void copyRuns(const unsigned char* next);

    void reportLongMatches(int limit);
    void reportLongMatchesAtEnd(int limitBefore, int limitAtEnd);
    void reportReachingMatches(int low, int high);
    void reportSetMaxMatches();
    void reportSetMaxMatchesAtEnd();

    // The sentinel d[M] = k + 1 ends the downward scans at M - 1.
    void setSentinel() { s_.d[M_] = k_ + 1; }
    void nextSite() { ++k_; }
    void flush();

private:
    // Gathers the codes of the first site in the order of a and d.
    void startRuns(const unsigned char* first);
    void emit(int a, int b, int start, int end) {
        if (cursor_ == batchEnd_) flush();
        *cursor_++ = Match{a, b, start, end};
    }
    void reportDifferingPairs(int m, int e);
    void reportPairsAcrossParts(int m, int e, int low);
    void reportAllPairs(int m, int e, int limitBefore);
    void reportRunEnd(int i, int r, bool first, bool last);
    void reportUpward(int i, bool atEnd);
    void reportDownward(int i, bool atEnd);

    int M_;
    int codeCount_;
    // The codes below it may have runs at the current site; firstRun and
    // lastRun hold -1 for all the others, so that a site costs its runs,
    // not the codes a search was made for.
    int codesInUse_ = 1;
    int k_ = 0;  // the current site
    int runs_ = 0;
    std::unique_ptr<char[]> storage_;
    Arrays s_;
    MatchSink& sink_;
    Match* cursor_;
    Match* batchEnd_;
};

Sweep::Sweep(int M, int codes, MatchSink& sink)
    : M_(M),
      codeCount_(codes),
      storage_(new char[storageBytes(M, codes) + kAlign]),
      sink_(sink) {
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(storage_.get());
    char* base = storage_.get() + (alignUp(raw) - raw);
    layOut(s_, M, codes, base);
    cursor_ = s_.batch;
    batchEnd_ = s_.batch + kBatch;
}

void Sweep::flush() {
    const int count = static_cast<int>(cursor_ - s_.batch);
    cursor_ = s_.batch;
    if (count > 0) sink_.take(s_.batch, count);
}

// At site 0 the haplotypes stand in index order, every match starting
// there. A search can be begun again, for another chromosome.
void Sweep::start(const unsigned char* first) {
    for (int i = 0; i < M_; ++i) s_.a[i] = i;
    std::fill_n(s_.d, M_ + 1, 0);
    k_ = 0;
    startRuns(first);
}

// The initial order is one run, which the column update copies as it is.
void Sweep::startRuns(const unsigned char* first) {
    if (M_ == 0) return;
    runs_ = 1;
    s_.runStart[0] = 0;
    s_.runStart[1] = M_;
    s_.runFirstDivergence[0] = s_.d[0];
    s_.nextRunOfCode[0] = -1;
    std::fill_n(s_.firstRun, codeCount_, -1);
    std::fill_n(s_.lastRun, codeCount_, -1);
    s_.firstRun[0] = 0;
    codesInUse_ = 1;
    copyRuns(first);
}

void Sweep::startFrom(const unsigned char* first, const SweepState& from) {
    std::copy_n(from.order.begin(), M_, s_.a);
    std::copy_n(from.divergence.begin(), M_, s_.d);
    k_ = from.site;
    startRuns(first);
}

void Sweep::saveState(SweepState& into) const {
    into.site = k_;
    into.order.assign(s_.a, s_.a + M_);
    into.divergence.assign(s_.d, s_.d + M_);
}

// The divergence value of a run's first haplotype is the largest divergence
// value from the position after the previous haplotype with its code up to
// its own position (k + 1 when it is the first of its code). Inside a run the
// previous haplotype with the code is the neighbour, so only the first needs
// it: the maximum over the runs in between, whose stack is kept in the next
// run starts.
//
// The pointers are held in locals, so that the byte stores cannot be taken
// to change them.
template <bool setMaximal>
void Sweep::linkRuns() {
    std::fill_n(s_.lastRun, codesInUse_, -1);
    std::fill_n(s_.firstRun, codesInUse_, -1);
    const int* d = s_.d;
    const unsigned char* codes = s_.codes;
    const int* runStart = s_.runStart;
    const int* runMax = s_.runMax;
    int* lastRun = s_.lastRun;
    int* firstRun = s_.firstRun;
    int* nextOfCode = s_.nextRunOfCode;
    int* firstDivergence = s_.runFirstDivergence;
    unsigned char* upScanPrints = s_.upScanPrints;
    unsigned char* downScanPrints = s_.downScanPrints;
    SuffixMaxima between(s_.nextRunStart, runMax);
    int highest = 0;
    for (int r = 0; r < runs_; ++r) {
        const int start = runStart[r];
        const int code = codes[start];
        highest = std::max(highest, code);
        const int previous = lastRun[code];
        int first = k_ + 1;
        if (setMaximal) {
            upScanPrints[r] = 1;
            downScanPrints[r] = 1;
        }
        if (previous >= 0) {
            const int largest = between.maxFrom(previous + 1);
            first = std::max(largest, d[start]);
            if (setMaximal) {
                upScanPrints[r] = largest > d[start];
                downScanPrints[previous] = first > d[runStart[previous + 1]];
            }
            nextOfCode[previous] = r;
        } else {
            firstRun[code] = r;
        }
        nextOfCode[r] = -1;
        firstDivergence[r] = first;
        lastRun[code] = r;
        between.push(r);
    }
    codesInUse_ = highest + 1;
}

void Sweep::copyRuns(const unsigned char* next) {
    if (M_ == 0) return;
    const RunCopy pass{M_,          codesInUse_,     s_.a,     s_.d,
                       s_.runStart, s_.runFirstDivergence, s_.firstRun, s_.nextRunOfCode,
                       next,        s_.nextA,        s_.nextD, s_.codes,
                       s_.nextRunStart, s_.runMax};
    runs_ = kernels().copyRuns(pass);
    std::swap(s_.runStart, s_.nextRunStart);
    std::swap(s_.a, s_.nextA);
    std::swap(s_.d, s_.nextD);
}

// A block is a maximal range of positions m..e whose divergence values from
// m+1 on are at most limit: every two of its haplotypes match from limit or
// earlier up to k-1. Before the last site a block is reported when it holds
// two codes, that is, when a run starts inside it.
void Sweep::reportLongMatches(int limit) {
    if (limit < 0) return;  // every position starts a block of its own
    const int* d = s_.d;
    int reportedEnd = -1;
    for (int r = 1; r < runs_; ++r) {
        const int i = s_.runStart[r];
        if (i <= reportedEnd || d[i] > limit) continue;
        int m = i - 1;
        while (m > 0 && d[m] <= limit) --m;
        int e = i;
        while (e + 1 < M_ && d[e + 1] <= limit) ++e;
        reportDifferingPairs(m, e);
        reportedEnd = e;
    }
}

// At the last site every block of limitAtEnd is reported: the pairs that
// agree there too as matches that run to the end, the others when they are
// long enough by limitBefore.
void Sweep::reportLongMatchesAtEnd(int limitBefore, int limitAtEnd) {
    const int* d = s_.d;
    int m = 0;
    for (int i = 1; i <= M_; ++i) {
        if (i == M_ || d[i] > limitAtEnd) {
            reportAllPairs(m, i - 1, limitBefore);
            m = i;
        }
    }
}

// Prints the pairs p < q of the block m..e whose codes differ, in the order
// of p and then q, each with the start max(d[p+1..q]). The runs inside the
// block, with the maxima of d from each position to its run's end, let the
// scan jump over the runs of p's own code, so the work follows the lines
// printed rather than the pairs examined. Both are kept in the next arrays.
void Sweep::reportDifferingPairs(int m, int e) {
    const int* a = s_.a;
    const int* d = s_.d;
    const unsigned char* codes = s_.codes;
    int* runEnd = s_.nextA;
    int* suffixMax = s_.nextD;
    const int end = k_ - 1;
    runEnd[e] = e;
    suffixMax[e] = d[e];
    for (int x = e - 1; x >= m; --x) {
        const bool sameRun = codes[x] == codes[x + 1];
        runEnd[x] = sameRun ? runEnd[x + 1] : x;
        suffixMax[x] = sameRun ? std::max(d[x], suffixMax[x + 1]) : d[x];
    }
    for (int p = m; p < e; ++p) {
        int start = 0;
        int x = p + 1;
        if (x <= runEnd[p]) {
            start = suffixMax[x];
            x = runEnd[p] + 1;
        }
        while (x <= e) {
            const int last = runEnd[x];
            if (codes[x] == codes[p]) {
                start = std::max(start, suffixMax[x]);
            } else {
                for (int q = x; q <= last; ++q) {
                    start = std::max(start, d[q]);
                    emit(a[p], a[q], start, end);
                }
            }
            x = last + 1;
        }
    }
}

void Sweep::reportAllPairs(int m, int e, int limitBefore) {
    const int* a = s_.a;
    const int* d = s_.d;
    const unsigned char* codes = s_.codes;
    for (int p = m; p < e; ++p) {
        int start = 0;
        for (int q = p + 1; q <= e; ++q) {
            start = std::max(start, d[q]);
            if (codes[q] == codes[p]) {
                emit(a[p], a[q], start, k_);
            } else if (start <= limitBefore) {
                emit(a[p], a[q], start, k_ - 1);
            }
        }
    }
}

namespace {

// The first position from i on, before M, whose divergence value lies after
// low and at or before high; M when there is none. Sixteen values are
// tested at a time, in a loop the compiler can vectorise.
int nextBetween(const int* d, int i, int M, int low, int high) {
    const unsigned from = static_cast<unsigned>(low + 1);
    const unsigned width = static_cast<unsigned>(high - low);
    auto between = [&](int x) { return static_cast<unsigned>(x) - from < width; };
    for (; i + 16 <= M; i += 16) {
        int any = 0;
        for (int j = 0; j < 16; ++j) any |= between(d[i + j]);
        if (any) break;
    }
    for (; i < M; ++i) {
        if (between(d[i])) return i;
    }
    return M;
}

}  // namespace

// The pairs of a block of high whose start, the largest divergence value
// between them, lies above low: the blocks that hold such a value.
void Sweep::reportReachingMatches(int low, int high) {
    if (high <= low || high < 0) return;
    const int* d = s_.d;
    for (int i = nextBetween(d, 1, M_, low, high); i < M_; i = nextBetween(d, i + 1, M_, low, high)) {
        int m = i - 1;
        while (m > 0 && d[m] <= high) --m;
        int e = i;
        while (e + 1 < M_ && d[e + 1] <= high) ++e;
        reportPairsAcrossParts(m, e, low);
        i = e;
    }
}

// Divergence values above low cut the block m..e into parts: two haplotypes
// of one part match from low or earlier, two of different parts from after
// low, the largest value between them. Each position's part end is kept in
// a next array, so that the scan skips its own part and visits only the
// pairs it prints.
void Sweep::reportPairsAcrossParts(int m, int e, int low) {
    const int* a = s_.a;
    const int* d = s_.d;
    int* partEnd = s_.nextA;
    const int end = k_ - 1;
    partEnd[e] = e;
    for (int x = e - 1; x >= m; --x) partEnd[x] = d[x + 1] <= low ? partEnd[x + 1] : x;
    for (int p = m; p < e; ++p) {
        int start = low;
        for (int q = partEnd[p] + 1; q <= e; ++q) {
            start = std::max(start, d[q]);
            emit(a[p], a[q], start, end);
        }
    }
}

// Before the last site a position prints only when no partner of its longest
// match shares its code at k. Its neighbour inside a run always does, so only
// the two ends of each run can print, and whether the scans meet the code
// further out was settled in linkRuns.
void Sweep::reportSetMaxMatches() {
    for (int r = 0; r < runs_; ++r) {
        const int first = s_.runStart[r];
        const int last = s_.runStart[r + 1] - 1;
        reportRunEnd(first, r, true, first == last);
        if (last > first) reportRunEnd(last, r, false, true);
    }
}

void Sweep::reportRunEnd(int i, int r, bool first, bool last) {
    const int* d = s_.d;
    const bool up = d[i] <= d[i + 1];
    const bool down = d[i] >= d[i + 1];
    if (up && !(first && s_.upScanPrints[r])) return;
    if (down && !(last && s_.downScanPrints[r])) return;
    if (up) reportUpward(i, false);
    if (down) reportDownward(i, false);
}

void Sweep::reportSetMaxMatchesAtEnd() {
    const int* d = s_.d;
    for (int i = 0; i < M_; ++i) {
        if (d[i] <= d[i + 1]) reportUpward(i, true);
        if (d[i] >= d[i + 1]) reportDownward(i, true);
    }
}

// The partners above position i whose match with it starts at d[i]: the
// positions up to and including the first one whose divergence value exceeds
// d[i], or up to position 0. A start of k is an empty match.
void Sweep::reportUpward(int i, bool atEnd) {
    const int* a = s_.a;
    const int* d = s_.d;
    const unsigned char* codes = s_.codes;
    if (i == 0 || d[i] >= k_) return;
    int j = i - 1;
    while (j > 0 && d[j] <= d[i]) --j;
    for (; j < i; ++j) emit(a[i], a[j], d[i], atEnd && codes[j] == codes[i] ? k_ : k_ - 1);
}

// The partners below position i whose match with it starts at d[i+1]: up to
// the position before the next divergence value above d[i+1]; the sentinel
// stops the scan at M - 1.
void Sweep::reportDownward(int i, bool atEnd) {
    const int* a = s_.a;
    const int* d = s_.d;
    const unsigned char* codes = s_.codes;
    const int start = d[i + 1];
    if (start >= k_) return;
    int e = i + 1;
    while (d[e + 1] <= start) ++e;
    for (int j = i + 1; j <= e; ++j) {
        emit(a[i], a[j], start, atEnd && codes[j] == codes[i] ? k_ : k_ - 1);
    }
}

// ---------------------------------------------------------------- ranges

SweepState identityState(int M, int site) {
    SweepState state;
    state.site = site;
    state.order.resize(static_cast<std::size_t>(M));
    for (int i = 0; i < M; ++i) state.order[static_cast<std::size_t>(i)] = i;
    state.divergence.assign(static_cast<std::size_t>(M), site);
    return state;
}

void RangeJoin::prepare(const SweepState& range, int first) {
    const int M = static_cast<int>(range.order.size());
    groupOf_.resize(range.order.size());
    fill_.clear();
    for (int i = 0; i < M; ++i) {
        if (i == 0 || range.divergence[i] > first) fill_.push_back(i);
        groupOf_[range.order[i]] = static_cast<int>(fill_.size()) - 1;
    }
}

// start's order falls into runs of positions whose haplotypes are in the same
// group; each run goes whole to the next free positions of its group, with
// its divergence values from start. The first of a run that is not its
// group's first gets the largest of start's values from the position after
// the group's previous member up to its own: the largest over the runs in
// between, as in the column update.
void RangeJoin::join(SweepState& range, const SweepState& start) {
    const int M = static_cast<int>(range.order.size());
    const int* startOrder = start.order.data();
    const int* d = start.divergence.data();
    int* order = range.order.data();
    int* divergence = range.divergence.data();
    // One random read per haplotype, in a loop of its own, so that the
    // reads do not wait for one another.
    gathered_.resize(range.order.size());
    int* gathered = gathered_.data();
    const int* groupOf = groupOf_.data();
    for (int p = 0; p < M; ++p) gathered[p] = groupOf[startOrder[p]];
    lastRun_.assign(fill_.size(), -1);
    runMax_.resize(range.order.size());
    stack_.resize(range.order.size());
    int* fill = fill_.data();
    int* lastRun = lastRun_.data();
    int* runMax = runMax_.data();
    SuffixMaxima between(stack_.data(), runMax);
    int runs = 0;
    for (int p = 0; p < M;) {
        const int g = gathered[p];
        int* toOrder = order + fill[g];
        int* toDivergence = divergence + fill[g];
        if (lastRun[g] >= 0) {
            toDivergence[0] = std::max(between.maxFrom(lastRun[g] + 1), d[p]);
        }
        toOrder[0] = startOrder[p];
        int top = d[p];
        int e = p + 1;
        for (; e < M && gathered[e] == g; ++e) {
            toOrder[e - p] = startOrder[e];
            toDivergence[e - p] = d[e];
            top = std::max(top, d[e]);
        }
        fill[g] += e - p;
        lastRun[g] = runs;
        runMax[runs] = top;
        between.push(runs++);
        p = e;
    }
}

// ---------------------------------------------------------------- searches

SweepSearch::SweepSearch(int M, int codes, MatchSink& sink) : sweep_(new Sweep(M, codes, sink)) {}
SweepSearch::~SweepSearch() = default;

std::size_t SweepSearch::storageBytes(int M, int codes) { return Sweep::storageBytes(M, codes); }

void SweepSearch::begin(const unsigned char* codes) { sweep_->start(codes); }
void SweepSearch::begin(const unsigned char* codes, const SweepState& from) {
    sweep_->startFrom(codes, from);
}
void SweepSearch::saveState(SweepState& into) const { sweep_->saveState(into); }
void SweepSearch::flush() { sweep_->flush(); }

void LongMatchSearch::site(int limit, const unsigned char* next) {
    sweep_->reportLongMatches(limit);
    if (!next) return;  // nothing reads the arrays again
    sweep_->linkRuns<false>();
    sweep_->copyRuns(next);
    sweep_->nextSite();
}

void LongMatchSearch::lastSite(int limitBefore, int limitAtEnd) {
    sweep_->reportLongMatchesAtEnd(limitBefore, limitAtEnd);
}

void LongMatchSearch::reportReaching(int low, int high) { sweep_->reportReachingMatches(low, high); }

void SetMaxSearch::site(const unsigned char* next) {
    sweep_->setSentinel();
    sweep_->linkRuns<true>();
    sweep_->reportSetMaxMatches();
    if (!next) return;
    sweep_->copyRuns(next);
    sweep_->nextSite();
}

void SetMaxSearch::lastSite() {
    sweep_->setSentinel();
    sweep_->reportSetMaxMatchesAtEnd();
}

}  // namespace corvan
