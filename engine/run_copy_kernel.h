// The body of the column update's copying pass, included by each build of it
// (run_copy_baseline.cpp, run_copy_avx2.cpp). Everything here has internal
// linkage, so each build keeps its own copy, compiled for its own
// instruction set.
#ifndef CORVAN_RUN_COPY_KERNEL_H
#define CORVAN_RUN_COPY_KERNEL_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernel_builds.h"
#include "run_copy.h"

namespace corvan {
namespace {

// Eight ints that are loaded, stored and compared together. With the
// compiler's vector types (GCC and Clang, which the build needs) they stay
// in one register and take one instruction each where the target has
// vectors of eight ints.
struct Eight {
    typedef int Vector __attribute__((vector_size(8 * sizeof(int))));
    Vector v;

    static Eight zero() { return Eight{}; }
    static Eight load(const int* from) {
        Eight e;
        std::memcpy(&e.v, from, sizeof e.v);
        return e;
    }
    void store(int* to) const { std::memcpy(to, &v, sizeof v); }

    // Each of the eight the larger of the corresponding ones of x and y.
    friend Eight max(const Eight& x, const Eight& y) {
        Eight e;
        e.v = x.v > y.v ? x.v : y.v;
        return e;
    }
    // The largest of the eight, halving them twice.
    friend int largest(const Eight& x) {
        int half[4];
        for (int j = 0; j < 4; ++j) half[j] = std::max(x.v[j], x.v[j + 4]);
        return std::max(std::max(half[0], half[2]), std::max(half[1], half[3]));
    }
};

// Where byte j of a word goes, so that the word stored to memory puts it at
// offset j, whatever the machine's byte order.
constexpr int byteShift(int j) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 8 * (7 - j);
#else
    return 8 * j;
#endif
}

// The codes of the new order as far as they are gathered, and the runs they
// form. Runs continue from one copied run to the next when the codes agree.
struct Gathering {
    Gathering(const RunCopy& pass, unsigned char firstCode)
        : codes(pass.gathered),
          runStart(pass.nextRunStart),
          runMax(pass.runMax),
          runWord(firstCode * kEveryByte),
          code(firstCode) {
        runStart[0] = 0;
    }

    // The code and divergence value at position i, in increasing order of i.
    void add(unsigned char c, int value, int i) {
        if (c == code) {
            top = std::max(top, value);
            return;
        }
        closeRun();
        runStart[runs++] = i;
        code = c;
        runWord = c * kEveryByte;
        top = value;
    }

    // Closes the last run after all M positions; returns the number of runs.
    int finish(int M) {
        closeRun();
        runStart[runs] = M;
        return runs;
    }

    void closeRun() { runMax[runs - 1] = top; }

    unsigned char* codes;
    int* runStart;
    int* runMax;
    int runs = 1;
    std::uint64_t runWord;  // eight times the code of the last run, as eight bytes
    int top = 0;            // the largest divergence value of the last run so far
    unsigned char code;

    static constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
};

// Adds eight positions that do not all continue the run. Kept out of line, so
// that the gathering stays out of the registers that the copying needs.
__attribute__((noinline)) void addEight(Gathering& g, std::uint64_t word, const int* d,
                                        int position) {
    for (int j = 0; j < 8; ++j) {
        g.add(static_cast<unsigned char>(word >> byteShift(j)), d[j], position + j);
    }
}

// Copies a[0..n) to toA and d[0..n) to toD, with first in place of d[0], and
// gathers the codes of the haplotypes from nextCodes; position is the sorted
// position of toA[0].
//
// Eight positions are done at a time: the codes go into one word with one
// store (a byte store close behind each random load from the site would
// wait on it), and eight that all continue the run are told by one
// comparison, since runs are long in real panels. Their divergence values
// then go into eight running maxima, one for each position modulo eight,
// which are combined only when the run ends.
inline void copyAndGather(const int* a, const int* d, int n, int first, int* toA, int* toD,
                          int position, const unsigned char* nextCodes, Gathering& g) {
    unsigned char* codes = g.codes + position;
    toA[0] = a[0];
    toD[0] = first;
    codes[0] = nextCodes[a[0]];
    g.add(codes[0], first, position);
    Eight lanes = Eight::zero();
    int i = 1;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        for (int j = 0; j < 8; ++j) word |= std::uint64_t{nextCodes[a[i + j]]} << byteShift(j);
        const Eight values = Eight::load(d + i);
        Eight::load(a + i).store(toA + i);
        values.store(toD + i);
        std::memcpy(codes + i, &word, 8);
        if (word == g.runWord) {
            lanes = max(lanes, values);
            continue;
        }
        g.top = std::max(g.top, largest(lanes));
        lanes = Eight::zero();
        addEight(g, word, d + i, position + i);
    }
    g.top = std::max(g.top, largest(lanes));
    for (; i < n; ++i) {
        toA[i] = a[i];
        toD[i] = d[i];
        codes[i] = nextCodes[a[i]];
        g.add(codes[i], d[i], position + i);
    }
}

// Moves the runs code by code, each in position order, so that the next
// arrays are written from front to back and the next site's runs come out in
// order. The gathering is kept in locals for the whole pass, so that the
// stores cannot be taken to change it and the compiler keeps it in
// registers.
__attribute__((noinline)) void moveRuns(const RunCopy& pass, Gathering& next) {
    Gathering g = next;
    const int* a = pass.a;
    const int* d = pass.d;
    const int* runStart = pass.runStart;
    const int* firstDivergence = pass.firstDivergence;
    const int* nextOfCode = pass.nextRunOfCode;
    const unsigned char* nextCodes = pass.nextCodes;
    int* toA = pass.toA;
    int* toD = pass.toD;
    int place = 0;
    for (const int* first = pass.firstRun; first != pass.firstRun + pass.codes; ++first) {
        for (int r = *first; r >= 0; r = nextOfCode[r]) {
            const int begin = runStart[r];
            const int n = runStart[r + 1] - begin;
            copyAndGather(a + begin, d + begin, n, firstDivergence[r], toA + place, toD + place,
                          place, nextCodes, g);
            place += n;
        }
    }
    next = g;
}

inline int copyRuns(const RunCopy& pass) {
    const int* firstRun = pass.firstRun;
    const int lowest = *std::find_if(firstRun, firstRun + pass.codes, [](int r) { return r >= 0; });
    Gathering start(pass, pass.nextCodes[pass.a[pass.runStart[lowest]]]);
    moveRuns(pass, start);
    return start.finish(pass.M);
}

}  // namespace
}  // namespace corvan

#endif
