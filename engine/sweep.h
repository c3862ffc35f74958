// The engine: the positional Burrows-Wheeler transform over up to 256
// alleles per site, swept site by site, with the two match searches on it.
//
// A search is fed the sites in order, each as M allele codes (bytes 0 to
// codes-1, by haplotype index), and hands every match it finds to a sink in
// batches. It knows nothing of text: the caller reads the sites, decides
// which one is the last, and turns a minimum length (in sites, base pairs or
// centimorgans) into a limit per site, the latest start that a match ending
// there may have.
//
//     struct Count : corvan::MatchSink {
//         long long n = 0;
//         void take(const corvan::Match*, int count) override { n += count; }
//     };
//     Count count;
//     corvan::LongMatchSearch search(M, codes, count);
//     search.begin(site[0]);
//     for (int k = 0; k + 1 < N; ++k) search.site(k - L, site[k + 1]);
//     search.lastSite(N - 1 - L, N - 1 - L);
//     search.flush();
//
// Sorted positions, prefix array a and divergence array d are the terms of
// Durbin's "Efficient haplotype matching and storage using the positional
// Burrows-Wheeler transform" (2014), with the column update of its
// algorithm 2 generalised from two allele buckets to one per code.
#ifndef CORVAN_SWEEP_H
#define CORVAN_SWEEP_H

#include <cstddef>
#include <memory>
#include <vector>

#include "match.h"

namespace corvan {

// The sorted order and the divergence values of a sweep at a site: enough for
// a search to start there instead of at site 0, so that the sites of a
// chromosome can be swept in ranges at the same time.
struct SweepState {
    int site = 0;
    std::vector<int> order;       // a: the haplotypes by their prefixes before site
    std::vector<int> divergence;  // d: the start of each one's match with the one above

    static std::size_t bytes(int M) { return 2 * sizeof(int) * static_cast<std::size_t>(M); }
};

// The state a range starting at site is swept from when the true state there
// is not known yet: the identity order, every match starting at site.
SweepState identityState(int M, int site);

// Joins the states of ranges swept at the same time. A sweep of a range
// begun from identityState leaves the order of the range's own sites, with
// the haplotypes that agree at all of them (those whose divergence value is
// the range's first site) in index order. join makes it the true state at
// the range's end, given start, the true state at its first site: each such
// group is put in start's order, with the divergence values between its
// members taken from start. The groups are found first, by prepare, while
// the start may not be known yet, since the ranges wait for each other only
// in join. The working storage is kept from one range to the next.
class RangeJoin {
public:
    // range: the state at a range's end, swept from identityState(M, first).
    void prepare(const SweepState& range, int first);
    // The range prepare was last given, unchanged, and the true state at its
    // first site; once per prepare.
    void join(SweepState& range, const SweepState& start);

    // The most working storage it takes for M haplotypes.
    static std::size_t storageBytes(int M) { return 6 * sizeof(int) * static_cast<std::size_t>(M); }

private:
    std::vector<int> groupOf_;  // by haplotype: its group, numbered in range order
    std::vector<int> fill_;     // by group: its first position in range order
    std::vector<int> gathered_;  // by position in start's order: the group
    std::vector<int> lastRun_;   // by group: its latest run in start's order
    std::vector<int> runMax_;
    std::vector<int> stack_;
};

class Sweep;

// What the two searches share: the sweep they drive over M haplotypes, its
// working storage allocated once, begun at site 0 or from a state.
class SweepSearch {
public:
    SweepSearch(const SweepSearch&) = delete;
    SweepSearch& operator=(const SweepSearch&) = delete;

    // The codes of site 0; the search is then at site 0, the haplotypes in
    // index order. A search may be begun again, for another chromosome.
    void begin(const unsigned char* codes);
    // The codes of site from.site; the search is then at that site, in
    // state from.
    void begin(const unsigned char* codes, const SweepState& from);
    // The state at the current site.
    void saveState(SweepState& into) const;
    // Hands the matches not yet taken to the sink.
    void flush();

    // The bytes of working storage for M haplotypes and the given codes.
    static std::size_t storageBytes(int M, int codes);

protected:
    // M haplotypes with allele codes 0 to codes-1 (1 to 256). Allocates all
    // working storage (storageBytes); throws std::bad_alloc when it cannot.
    SweepSearch(int M, int codes, MatchSink& sink);
    ~SweepSearch();

    std::unique_ptr<Sweep> sweep_;
};

// Every match of at least a minimum length between two haplotypes, reported
// at the site after its end, or at the last site when it runs to the end. A
// is the haplotype that stands first in the sorted order of the site before
// the report, B the other; pairs of a report come in order of A's position,
// then B's.
class LongMatchSearch : public SweepSearch {
public:
    LongMatchSearch(int M, int codes, MatchSink& sink) : SweepSearch(M, codes, sink) {}

    // At the current site k, which is not the last: reports the matches
    // that end at k-1 (their haplotypes differ at k) and start at or before
    // limit (a negative limit reports none). Then, when next holds the codes
    // of site k+1, moves on to it; with next null the search ends here.
    // next may hold codes outside the range until its own turn comes: they
    // are only compared for equality before then.
    void site(int limit, const unsigned char* next);

    // At the last site k: reports the matches that end at k-1 and start at
    // or before limitBefore, and those that run to k and start at or before
    // limitAtEnd (limitAtEnd >= limitBefore). corvan passes k - L for both,
    // so that a match to the end needs L + 1 sites; a caller that wants
    // every maximal match of at least a length passes the limits of k-1
    // and of k.
    void lastSite(int limitBefore, int limitAtEnd);

    // At the current site k, before site or lastSite: reports, with end
    // k-1, the matches over start..k-1 that start after low and at or before
    // high, whether or not the two haplotypes agree at k. Given the limits
    // of k-2 and k-1, it reports each long match once, at the site after
    // the one where it first reaches the length, while it may run on.
    void reportReaching(int low, int high);
};

// Each haplotype's set-maximal matches: at every site, the longest matches
// of the haplotype that end at the site before and cannot be extended
// through the current one; at the last site, all its longest matches, with
// end k when the partner agrees there and k-1 when not. A is the haplotype,
// B a partner.
class SetMaxSearch : public SweepSearch {
public:
    SetMaxSearch(int M, int codes, MatchSink& sink) : SweepSearch(M, codes, sink) {}

    // At the current site, not the last; then on to next as in
    // LongMatchSearch::site.
    void site(const unsigned char* next);
    void lastSite();
};

}  // namespace corvan

#endif
