// A slow, direct model of corvan's two match searches. It is written for
// clarity, not speed: differential tests and the whole-program fuzzer run it
// beside corvan on the same panels and compare the outputs byte for byte,
// and the benchmarks check corvan's output against it, so every step here
// is kept as plain as the algorithm it stands for.
//
// Both searches read the panel from in one line at a time and write their
// MATCH lines ("MATCH\tA\tB\tS\tE\n") to out. The model is meant only for
// input inside the format: a negative M or t, a site line with fewer than
// five fields, a haplotype field longer than M, an allele code outside 0 to
// t-1 (read, or kept by a short field), or more than N sites (with N of 0
// or less: any site) throws std::invalid_argument naming the fault, before
// the bad value is used. The lines of the sites before it have been written
// by then.
#ifndef CORVAN_PLAIN_MODEL_H
#define CORVAN_PLAIN_MODEL_H

#include <istream>
#include <ostream>
#include <vector>

namespace plain_model {

struct Dimensions {
    int t = 0;
    int M = 0;
    int N = 0;
    // Every site's haplotype field as long as the first site's: without -m,
    // corvan requires it.
    bool fieldsOfOneLength = true;
};

// The dimensions of the panel read from in, as corvan takes them when -t,
// -m or -n is left out: t one more than the largest allele code (at least
// 1, since the haplotypes that a short field leaves out keep code 0), M the
// length of the first site's haplotype field, N the number of site lines.
// Characters that are no allele code are passed over: the searches reject
// them.
Dimensions dimensionsOf(std::istream& in);

// Writes to out the MATCH lines of the long-match search over the panel read
// from in: every match of at least L sites between two haplotypes, at the
// site after its end, or at the last site (N - 1) when it runs to the end.
void longMatches(std::istream& in, std::ostream& out, int t, int L, int M, int N);

// Writes to out the MATCH lines of the set-maximal search (no banner line):
// for each haplotype, its longest matches ending at the previous site that do
// not go on through the current one, and all of them at the last site.
void setMaxMatches(std::istream& in, std::ostream& out, int t, int M, int N);

// One column update, as both searches run it at site index k: a and d (M
// entries each) go from their state after site k - 1 to their state after
// site k, for the allele codes X of site k.
void columnUpdate(const std::vector<int>& X, int t, int k, std::vector<int>& a,
                  std::vector<int>& d);

}  // namespace plain_model

#endif
