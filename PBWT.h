// The positional Burrows-Wheeler transform over t alleles per site: the two
// match searches of corvan and three one-site column builders for other code.
//
// Terms used below. A panel has M haplotypes and N sites; at each site every
// haplotype carries an allele code from 0 to t-1. After a site has been
// processed, the prefix array lists the haplotypes sorted by their codes read
// backwards from that site, and beside each sorted position the divergence
// array holds the first site of its match with the position before it.
#ifndef CORVAN_PBWT_H
#define CORVAN_PBWT_H

#include <fstream>
#include <vector>

class PBWT {
public:
    PBWT();
    virtual ~PBWT();

    // Reads a MaCS panel of M haplotypes, t alleles and N sites from input
    // and writes to std::cout one line "MATCH\tA\tB\tS\tE\n" for every match
    // of at least L sites between two haplotypes: A and B are haplotype
    // indices in prefix-array order, S and E the first and the last site of
    // the match. A match is written at the site after its end, or at the last
    // site (index N-1) when it runs to the end; such a match needs L + 1
    // sites.
    //
    // On return the input has been read to its end, and the stream's state
    // is what reading it line by line with std::getline leaves: eofbit, and
    // failbit too unless the input ends in a line without a line feed.
    //
    // Input outside the format (an allele code outside 0 to t-1, a haplotype
    // field longer than M, a site line with fewer than five fields, more than
    // N sites) throws std::runtime_error naming the line and the value; the
    // lines written before it are correct. A negative M or t throws
    // std::bad_alloc before anything is read.
    void findLongMatches(std::ifstream& input, int t, int L, int M, int N);

    // Reads the panel like findLongMatches and writes, site by site, each
    // haplotype's longest matches that end at the previous site and cannot be
    // extended through the current one, as "MATCH\tA\tB\tS\tE\n": A the
    // haplotype, B a partner, S and E the first and last site of the match.
    // At the last site every longest match is written, with E = N-1 when the
    // partner agrees there and N-2 otherwise. The stream is left and errors
    // are raised as by findLongMatches.
    void findSetMaxMatches(std::ifstream& input, int t, int M, int N);

    // One column update of the prefix array. Reads the first M entries of
    // prefix (M = site.size()) and the allele codes site[h]; appends the new
    // prefix array (prefix stably partitioned by allele code, lowest first)
    // to out. Nothing is cleared or overwritten; the caller owns all vectors.
    // An input may also be the output: it is read as it was at the call, and
    // the new entries are appended after it.
    // Throws std::invalid_argument (a code outside 0 to t-1, a prefix entry
    // outside 0 to M-1, a prefix array shorter than M) or std::bad_alloc
    // (t < 0) before anything is appended.
    void build_prefix_array(std::vector<int>& prefix, std::vector<int>& site, int t,
                            std::vector<int>& out);

    // As build_prefix_array, and also hands out the sorted column: a new
    // array of M ints, the allele codes of the appended prefix entries in
    // order, which the caller owns and releases with delete[]. The fifth and
    // seventh arguments only exist for the signature: on return both are
    // nullptr. Errors as for build_prefix_array, with every argument
    // unchanged.
    void build_prefix_array_compression(std::vector<int>& prefix, std::vector<int>& site, int t,
                                        std::vector<int>& out, int**& buckets, int*& sorted,
                                        int*& counts);

    // One column update of the prefix and divergence arrays: appends the new
    // prefix array to out_prefix and, entry by entry beside it, the new
    // divergence values to out_divergence. The divergence value of a
    // haplotype is the largest of 0 and the divergence values from the
    // position after the previous haplotype with the same code up to its own
    // position. unused is not read. Inputs may be outputs, as for
    // build_prefix_array, and one vector may be both outputs: it gets the
    // new prefix entries, then the new divergence values. Errors as for
    // build_prefix_array, and a divergence array shorter than M also throws
    // std::invalid_argument.
    void build_prefix_divergence_array(std::vector<int>& prefix, std::vector<int>& divergence,
                                       std::vector<int>& site, int t, int unused,
                                       std::vector<int>& out_prefix,
                                       std::vector<int>& out_divergence);
};

#endif
