#include "plain_model.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace plain_model {
namespace {

// ---------------------------------------------------------------------------
// Reading the panel

// Cuts a line at every tab, then drops the last piece if it is empty: a tab
// at the very end adds no field, and an empty line has no fields at all.
std::vector<std::string> cutAtTabs(const std::string& line) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char byte : line) {
        if (byte == '\t') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += byte;
        }
    }
    pieces.push_back(piece);
    if (pieces.back().empty()) {
        pieces.pop_back();
    }
    return pieces;
}

[[noreturn]] void rejectSite(int site, const std::string& fault) {
    throw std::invalid_argument("site " + std::to_string(site) + ": " + fault);
}

// Reads the next line; returns false at the end of the input. A line counts
// only when its line feed was found, so a final line without one is dropped.
bool readLine(std::istream& in, std::string& line) { return std::getline(in, line) && !in.eof(); }

bool isSiteLine(const std::vector<std::string>& fields) {
    return !fields.empty() && fields[0] == "SITE:";
}

// The allele code that a character of a haplotype field stands for. The
// byte is taken as a signed char: one above 127 is never a code.
int codeOf(char byte) { return static_cast<signed char>(byte) - 48; }

// Reads lines until the next site line and writes its haplotype field into
// X, one allele code per character; returns false at the end of the input.
// A haplotype field shorter than X writes only its own positions; the others
// keep their codes, which must be allele codes of t too (the first site's
// short field leaves code 0). sitesRead counts the site lines.
bool readNextSite(std::istream& in, int t, int N, int& sitesRead, std::vector<int>& X) {
    std::string line;
    while (readLine(in, line)) {
        const std::vector<std::string> fields = cutAtTabs(line);
        if (!isSiteLine(fields)) {
            continue;
        }
        const int site = sitesRead;
        if (site >= N) {
            rejectSite(site, "more than N sites (N = " + std::to_string(N) + ")");
        }
        if (fields.size() < 5) {
            rejectSite(site, "site line with fewer than five fields");
        }
        const std::string& haplotypes = fields[4];
        if (haplotypes.size() > X.size()) {
            rejectSite(site, "haplotype field longer than M (" + std::to_string(haplotypes.size()) +
                                 " characters, M = " + std::to_string(X.size()) + ")");
        }
        const int length = static_cast<int>(haplotypes.size());
        for (int i = 0; i < static_cast<int>(X.size()); ++i) {
            const int code = i < length ? codeOf(haplotypes[i]) : X.at(i);
            if (code < 0 || code >= t) {
                rejectSite(site, "allele code " + std::to_string(code) + " of haplotype " +
                                     std::to_string(i) +
                                     " outside 0 to t-1 (t = " + std::to_string(t) + ")");
            }
            X.at(i) = code;
        }
        sitesRead = site + 1;
        return true;
    }
    return false;
}

void rejectNegativeSizes(int t, int M) {
    if (M < 0) {
        throw std::invalid_argument("negative M: " + std::to_string(M));
    }
    if (t < 0) {
        throw std::invalid_argument("negative t: " + std::to_string(t));
    }
}

void writeMatch(std::ostream& out, int A, int B, int S, int E) {
    out << "MATCH\t" << A << "\t" << B << "\t" << S << "\t" << E << "\n";
}

// ---------------------------------------------------------------------------
// Working data shared by both searches and the column update

struct Sweep {
    Sweep(int t, int M, int N, int divergenceEntries)
        : t(t),
          M(M),
          N(N),
          X(M, 0),
          a(M),
          d(divergenceEntries, 0),
          bucketHaplotypes(t, std::vector<int>(M)),
          bucketDivergences(t, std::vector<int>(M)),
          fillCount(t, 0),
          runningMax(t, 0) {
        std::iota(a.begin(), a.end(), 0);
    }

    const int t;
    const int M;
    const int N;
    int k = 0;           // site index of the current site
    int sitesRead = 0;   // site lines read so far
    std::vector<int> X;  // allele code of each haplotype at site k
    std::vector<int> a;  // prefix array: the haplotype at each sorted position
    std::vector<int> d;  // divergence array, one value per sorted position
    // One bucket per allele code, each with room for all M haplotypes.
    std::vector<std::vector<int>> bucketHaplotypes;
    std::vector<std::vector<int>> bucketDivergences;
    std::vector<int> fillCount;
    std::vector<int> runningMax;
};

bool readNextSite(std::istream& in, Sweep& sweep) {
    return readNextSite(in, sweep.t, sweep.N, sweep.sitesRead, sweep.X);
}

bool isLastSite(const Sweep& sweep) { return sweep.k == sweep.N - 1; }

// The code of the haplotype at sorted position i, at site k.
int codeAt(const Sweep& sweep, int i) { return sweep.X.at(sweep.a.at(i)); }

void startColumnUpdate(Sweep& sweep) {
    std::fill(sweep.fillCount.begin(), sweep.fillCount.end(), 0);
    std::fill(sweep.runningMax.begin(), sweep.runningMax.end(), sweep.k + 1);
}

// Column update step for sorted position i: its haplotype goes to the bucket
// of its code, beside the largest divergence value seen since the previous
// haplotype with that code. Every code's running maximum is raised, since any
// code may be the next one to appear.
void placeInBucket(Sweep& sweep, int i) {
    const int h = sweep.a.at(i);
    const int c = sweep.X.at(h);
    const int entry = sweep.fillCount.at(c);
    sweep.bucketHaplotypes.at(c).at(entry) = h;
    sweep.fillCount.at(c) += 1;
    for (int x = 0; x < sweep.t; ++x) {
        if (sweep.runningMax.at(x) < sweep.d.at(i)) {
            sweep.runningMax.at(x) = sweep.d.at(i);
        }
    }
    sweep.bucketDivergences.at(c).at(entry) = sweep.runningMax.at(c);
    sweep.runningMax.at(c) = 0;
}

// Copies the buckets back into the prefix and divergence arrays, in allele
// order, each bucket in the order in which it was filled.
void concatenateBuckets(Sweep& sweep) {
    int j = 0;
    for (int x = 0; x < sweep.t; ++x) {
        for (int entry = 0; entry < sweep.fillCount.at(x); ++entry) {
            sweep.a.at(j) = sweep.bucketHaplotypes.at(x).at(entry);
            sweep.d.at(j) = sweep.bucketDivergences.at(x).at(entry);
            j += 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Long-match search

// A block boundary stands before position i when d[i] > k - L. The
// difference is taken in 64 bits so that a very negative L cannot overflow.
bool startsBlock(const Sweep& sweep, int i, int L) {
    return static_cast<std::int64_t>(sweep.d.at(i)) > static_cast<std::int64_t>(sweep.k) - L;
}

bool blockIsReported(const Sweep& sweep, const std::vector<int>& blockCount) {
    if (sweep.t < 2) {
        return false;
    }
    if (isLastSite(sweep)) {
        return true;
    }
    int codesPresent = 0;
    for (int x = 0; x < sweep.t; ++x) {
        if (blockCount.at(x) > 0) {
            codesPresent += 1;
        }
    }
    return codesPresent >= 2;
}

// Examines every pair of positions p < q of the block m to e. G is the start
// of their match: the largest divergence value of the positions p+1 to q.
void reportBlockPairs(const Sweep& sweep, std::ostream& out, int m, int e) {
    for (int p = m; p <= e - 1; ++p) {
        int G = 0;
        for (int q = p + 1; q <= e; ++q) {
            G = std::max(G, sweep.d.at(q));
            const int A = sweep.a.at(p);
            const int B = sweep.a.at(q);
            if (sweep.X.at(A) != sweep.X.at(B)) {
                writeMatch(out, A, B, G, sweep.k - 1);
            } else if (isLastSite(sweep)) {
                writeMatch(out, A, B, G, sweep.k);
            }
        }
    }
}

// Closes the block of positions m to e and clears the block allele counts
// for the next block.
void closeBlock(const Sweep& sweep, std::ostream& out, std::vector<int>& blockCount, int m, int e) {
    if (blockIsReported(sweep, blockCount)) {
        reportBlockPairs(sweep, out, m, e);
    }
    std::fill(blockCount.begin(), blockCount.end(), 0);
}

// ---------------------------------------------------------------------------
// Set-maximal search

// The end of the match of position i's haplotype (code c) with the partner
// at position j.
int setMaxEnd(const Sweep& sweep, int j, int c) {
    if (!isLastSite(sweep)) {
        return sweep.k - 1;
    }
    return codeAt(sweep, j) == c ? sweep.N - 1 : sweep.N - 2;
}

// Scans from position i towards the neighbours with the longest match and
// prints those matches, unless (before the last site) one of the partners
// has i's code at site k, which means that the match goes on.
void reportPosition(const Sweep& sweep, std::ostream& out, int i) {
    const std::vector<int>& d = sweep.d;
    const bool last = isLastSite(sweep);
    const int c = codeAt(sweep, i);

    // Upward block: positions upFirst to i - 1, empty while upFirst is i.
    int upFirst = i;
    if (i > 0 && d.at(i) <= d.at(i + 1)) {
        for (int j = i - 1;; --j) {
            if (!last && codeAt(sweep, j) == c) {
                return;
            }
            upFirst = j;
            if (d.at(j) > d.at(i) || j == 0) {
                break;
            }
        }
    }

    // Downward block: positions i + 1 to downLast, empty while downLast is i.
    // d[M] exceeds every other value, so this stops at M - 1 at the latest.
    int downLast = i;
    if (d.at(i) >= d.at(i + 1)) {
        for (int j = i + 1;; ++j) {
            if (!last && codeAt(sweep, j) == c) {
                return;
            }
            downLast = j;
            if (d.at(j + 1) > d.at(i + 1)) {
                break;
            }
        }
    }

    // A start of k is an empty match: the two differ at site k - 1.
    for (int j = upFirst; j <= i - 1; ++j) {
        if (d.at(i) < sweep.k) {
            writeMatch(out, sweep.a.at(i), sweep.a.at(j), d.at(i), setMaxEnd(sweep, j, c));
        }
    }
    for (int j = i + 1; j <= downLast; ++j) {
        if (d.at(i + 1) < sweep.k) {
            writeMatch(out, sweep.a.at(i), sweep.a.at(j), d.at(i + 1), setMaxEnd(sweep, j, c));
        }
    }
}

}  // namespace

Dimensions dimensionsOf(std::istream& in) {
    Dimensions found;
    int largestCode = 0;
    std::string line;
    while (readLine(in, line)) {
        const std::vector<std::string> fields = cutAtTabs(line);
        if (!isSiteLine(fields)) {
            continue;
        }
        if (fields.size() >= 5) {
            const std::string& haplotypes = fields[4];
            if (found.N == 0) {
                found.M = static_cast<int>(haplotypes.size());
            } else if (static_cast<int>(haplotypes.size()) != found.M) {
                found.fieldsOfOneLength = false;
            }
            for (const char byte : haplotypes) {
                largestCode = std::max(largestCode, codeOf(byte));
            }
        }
        found.N += 1;
    }
    found.t = largestCode + 1;
    return found;
}

void longMatches(std::istream& in, std::ostream& out, int t, int L, int M, int N) {
    rejectNegativeSizes(t, M);
    Sweep sweep(t, M, N, M);
    std::vector<int> blockCount(t, 0);
    bool haveSite = readNextSite(in, sweep);
    while (haveSite) {
        startColumnUpdate(sweep);
        std::fill(blockCount.begin(), blockCount.end(), 0);
        int m = 0;  // first position of the current block
        for (int i = 0; i < M; ++i) {
            if (startsBlock(sweep, i, L)) {
                closeBlock(sweep, out, blockCount, m, i - 1);
                m = i;
            }
            placeInBucket(sweep, i);
            blockCount.at(codeAt(sweep, i)) += 1;
        }
        closeBlock(sweep, out, blockCount, m, M - 1);
        // From the last site on, the arrays keep what they hold.
        if (sweep.k < N - 1) {
            concatenateBuckets(sweep);
        }
        sweep.k += 1;
        haveSite = readNextSite(in, sweep);
    }
}

void setMaxMatches(std::istream& in, std::ostream& out, int t, int M, int N) {
    rejectNegativeSizes(t, M);
    // One extra divergence entry, d[M], bounds the downward scans.
    Sweep sweep(t, M, N, M + 1);
    bool haveSite = readNextSite(in, sweep);
    while (haveSite) {
        sweep.d.at(M) = sweep.k + 1;
        startColumnUpdate(sweep);
        for (int i = 0; i < M; ++i) {
            reportPosition(sweep, out, i);
        }
        // At the last site neither the distribution nor the concatenation runs.
        if (sweep.k < N - 1) {
            for (int i = 0; i < M; ++i) {
                placeInBucket(sweep, i);
            }
            concatenateBuckets(sweep);
        }
        sweep.k += 1;
        haveSite = readNextSite(in, sweep);
    }
}

void columnUpdate(const std::vector<int>& X, int t, int k, std::vector<int>& a,
                  std::vector<int>& d) {
    const int M = static_cast<int>(X.size());
    Sweep sweep(t, M, k + 2, M);
    sweep.k = k;
    sweep.X = X;
    sweep.a = a;
    sweep.d = d;
    startColumnUpdate(sweep);
    for (int i = 0; i < M; ++i) {
        placeInBucket(sweep, i);
    }
    concatenateBuckets(sweep);
    a = sweep.a;
    d = sweep.d;
}

}  // namespace plain_model
