// The three one-site column builders of the PBWT class.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "PBWT.h"
#include "plain_model.h"
#include "random.h"

namespace {

using namespace corvan::testing;
using Ints = std::vector<int>;

// The worked column: t = 3, six haplotypes.
const Ints kSite = {2, 0, 1, 0, 2, 1};
// Read in this order, the codes of kSite are 0, 2, 1, 0, 2, 1: haplotype 3 has code 0, haplotype 0
// has code 2, haplotype 5 has code 1.
const Ints kPrefix = {3, 0, 5, 1, 4, 2};
// Entry i belongs to position i of kPrefix, not to haplotype i: the 3 at position 3 is haplotype
// 1's.
const Ints kDivergence = {0, 2, 1, 3, 0, 2};
// A stable sort of kPrefix by code: code 0 takes 3 and 1, code 1 takes 5 and 2, code 2 takes 0 and
// 4, each pair in its old order.
const Ints kNextPrefix = {3, 1, 5, 2, 0, 4};
// Each entry is the largest old divergence after the previous haplotype of the same code, up to
// the haplotype's own old position. Haplotype 1 moves from position 3 and haplotype 3 of its code
// stood at 0, so it gets max(2, 1, 3) = 3; haplotype 5, the first of code 1, gets max(0, 2, 1) =
// 2.
const Ints kNextDivergence = {0, 3, 2, 3, 2, 3};
const Ints kSortedColumn = {0, 0, 1, 1, 2, 2};

// Taking front by value leaves the caller's vector as it was, so constants and saved originals can
// be passed.
Ints concat(Ints front, const Ints& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// Calls build_prefix_array_compression and returns the sorted column, which
// it takes over from the builder.
Ints compress(Ints prefix, Ints site, int t, Ints& out, int**& buckets, int*& counts) {
    // The array outlives the temporary PBWT that made it and belongs to the caller. It has one
    // entry per haplotype and no stored length, so the length comes from site.
    int* sorted = nullptr;
    PBWT().build_prefix_array_compression(prefix, site, t, out, buckets, sorted, counts);
    Ints column(sorted, sorted + site.size());
    delete[] sorted;
    return column;
}

TEST(ColumnBuilders, WorkedColumn) {
    Ints prefix = kPrefix, site = kSite, divergence = kDivergence;
    PBWT pbwt;

    Ints out;
    pbwt.build_prefix_array(prefix, site, 3, out);
    EXPECT_EQ(out, kNextPrefix);

    Ints outPrefix, outDivergence;
    pbwt.build_prefix_divergence_array(prefix, divergence, site, 3, 0, outPrefix, outDivergence);
    EXPECT_EQ(outPrefix, kNextPrefix);
    EXPECT_EQ(outDivergence, kNextDivergence);

    Ints compressed;
    // The pointers start out non-null, so the checks for nullptr below show that the builder sets
    // them itself.
    int dummy = 0;
    int* dummyPointer = &dummy;
    int** buckets = &dummyPointer;
    int* counts = &dummy;
    EXPECT_EQ(compress(prefix, site, 3, compressed, buckets, counts), kSortedColumn);
    EXPECT_EQ(compressed, kNextPrefix);
    EXPECT_EQ(buckets, nullptr);
    EXPECT_EQ(counts, nullptr);

    // The same three vectors went through all the calls above, so one check here covers the lot.
    EXPECT_EQ(prefix, kPrefix);
    EXPECT_EQ(site, kSite);
    EXPECT_EQ(divergence, kDivergence);
}

TEST(ColumnBuilders, AppendAfterWhatTheOutputsHold) {
    Ints prefix = kPrefix, site = kSite, divergence = kDivergence;
    PBWT pbwt;
    const Ints before = {9, -4, 77};

    Ints out = before;
    pbwt.build_prefix_array(prefix, site, 3, out);
    EXPECT_EQ(out, concat(before, kNextPrefix));

    // The two outputs start with different lengths, three entries and one, which shows that each
    // is appended to from its own end.
    Ints outPrefix = before, outDivergence = {5};
    pbwt.build_prefix_divergence_array(prefix, divergence, site, 3, 0, outPrefix, outDivergence);
    EXPECT_EQ(outPrefix, concat(before, kNextPrefix));
    EXPECT_EQ(outDivergence, concat({5}, kNextDivergence));

    Ints compressed = before;
    int** buckets = nullptr;
    int* counts = nullptr;
    EXPECT_EQ(compress(prefix, site, 3, compressed, buckets, counts), kSortedColumn);
    EXPECT_EQ(compressed, concat(before, kNextPrefix));
}

TEST(ColumnBuilders, NoHaplotypes) {
    // One empty vector stands for all inputs, and out collects from six calls, so a single entry
    // added by one of them would show at the end.
    Ints empty, out = {1}, outDivergence = {2};
    PBWT pbwt;
    for (const int t : {0, 3}) {
        pbwt.build_prefix_array(empty, empty, t, out);
        pbwt.build_prefix_divergence_array(empty, empty, empty, t, 0, out, outDivergence);
        int** buckets = nullptr;
        int* counts = nullptr;
        int* sorted = nullptr;
        pbwt.build_prefix_array_compression(empty, empty, t, out, buckets, sorted, counts);
        // Even a column of no entries comes back as an array that has to be released.
        EXPECT_NE(sorted, nullptr);
        delete[] sorted;
    }
    EXPECT_EQ(out, Ints{1});
    EXPECT_EQ(outDivergence, Ints{2});
}

// Codes 1 and 3 of t = 5 have no haplotypes; entries of longer input arrays
// from position M on play no part.
TEST(ColumnBuilders, AllelesWithoutHaplotypesLeaveNoGap) {
    // M is 4, the length of site, so the fifth entries, 99 and -7, are neither used nor rejected,
    // although 99 is no haplotype of this column.
    Ints site = {4, 0, 2, 0}, prefix = {0, 1, 2, 3, 99}, divergence = {0, 1, 0, 1, -7};
    PBWT pbwt;
    Ints outPrefix, outDivergence;
    pbwt.build_prefix_divergence_array(prefix, divergence, site, 5, 0, outPrefix, outDivergence);
    // Code 0 holds haplotypes 1 and 3, code 2 holds 2 and code 4 holds 0. The divergence of
    // haplotype 2 is max(0, 1, 0) = 1, which takes in the positions of haplotypes with other
    // codes.
    EXPECT_EQ(outPrefix, (Ints{1, 3, 2, 0}));
    EXPECT_EQ(outDivergence, (Ints{1, 1, 1, 0}));
    int** buckets = nullptr;
    int* counts = nullptr;
    Ints out;
    EXPECT_EQ(compress(prefix, site, 5, out, buckets, counts), (Ints{0, 0, 2, 4}));
}

TEST(ColumnBuilders, FifthArgumentHasNoEffect) {
    Ints prefix = kPrefix, site = kSite, divergence = kDivergence;
    PBWT pbwt;
    // The values lie below, among and far above the divergences of the column, so a builder that
    // let this argument into its maxima would give other results for some of them.
    for (const int unused : {-1000, 0, 4, 1 << 30}) {
        Ints outPrefix, outDivergence;
        pbwt.build_prefix_divergence_array(prefix, divergence, site, 3, unused, outPrefix,
                                           outDivergence);
        EXPECT_EQ(outPrefix, kNextPrefix);
        EXPECT_EQ(outDivergence, kNextDivergence);
    }
}

// A random column of M haplotypes and t alleles, with a shuffled prefix
// array and divergence values that include negative ones.
struct RandomColumn {
    Ints prefix, divergence, site;
    int t;
};

RandomColumn randomColumn(Random& random) {
    const int M = random.between(0, 12);
    // With at least one allele, the range of codes 0 to t - 1 is never empty; a column without
    // haplotypes is possible and leaves all three vectors empty.
    RandomColumn column{{}, {}, {}, random.between(1, 4)};
    for (int i = 0; i < M; ++i) {
        column.prefix.push_back(i);
        // Swapping each new haplotype with a random earlier position, or with itself, keeps the
        // array a permutation of 0 to i at each step, which the builders require.
        std::swap(column.prefix[static_cast<std::size_t>(i)],
                  column.prefix[static_cast<std::size_t>(random.between(0, i))]);
        column.divergence.push_back(random.between(-2, 9));
        column.site.push_back(random.between(0, column.t - 1));
    }
    return column;
}

// A builder may be handed one vector as an input and as an output: it reads
// the inputs as they were at the call and appends after them. On random
// columns, every such sharing gives what separate vectors give; when both
// outputs of build_prefix_divergence_array are one vector, the new prefix
// entries come first, then the new divergence values.
TEST(ColumnBuilders, AnInputMayAlsoBeAnOutput) {
    // The vectors of a call: the three inputs, then two fresh ones.
    enum { kPrefix, kDivergence, kSite, kFresh, kSecondFresh, kSlots };
    Random random(23);
    PBWT pbwt;
    for (int c = 0; c < 200; ++c) {
        const RandomColumn column = randomColumn(random);
        // The entries stand in the order of the enum above, whose names hide the constants of the
        // same names in this test. This copy is never passed to a builder and stays the reference
        // for what the slots held.
        const Ints original[kSlots] = {column.prefix, column.divergence, column.site, {}, {}};
        const int t = column.t;
        Ints nextPrefix, nextDivergence;
        {
            // The reference call shares nothing: its outputs are two separate empty vectors.
            Ints slots[kSlots] = {column.prefix, column.divergence, column.site, {}, {}};
            pbwt.build_prefix_divergence_array(slots[kPrefix], slots[kDivergence], slots[kSite], t,
                                               0, nextPrefix, nextDivergence);
        }
        // Four choices of out times five of outDivergence give 20 calls per column. The second
        // fresh slot lets both outputs be new and still distinct.
        for (int out = kPrefix; out <= kFresh; ++out) {
            for (int outDivergence = kPrefix; outDivergence < kSlots; ++outDivergence) {
                // The slots are rebuilt for each call, since the one before has appended to some
                // of them.
                Ints slots[kSlots] = {column.prefix, column.divergence, column.site, {}, {}};
                pbwt.build_prefix_divergence_array(slots[kPrefix], slots[kDivergence], slots[kSite],
                                                   t, 0, slots[out], slots[outDivergence]);
                const Ints appended = concat(original[out], nextPrefix);
                if (outDivergence == out) {
                    EXPECT_EQ(slots[out], concat(appended, nextDivergence)) << "column " << c;
                } else {
                    EXPECT_EQ(slots[out], appended) << "column " << c << ", output " << out;
                    EXPECT_EQ(slots[outDivergence], concat(original[outDivergence], nextDivergence))
                        << "column " << c << ", divergence output " << outDivergence;
                }
            }

            Ints slots[kSlots] = {column.prefix, column.divergence, column.site, {}, {}};
            // The divergence slot is no input of this builder, so there it is just an output that
            // already holds entries.
            pbwt.build_prefix_array(slots[kPrefix], slots[kSite], t, slots[out]);
            EXPECT_EQ(slots[out], concat(original[out], nextPrefix)) << "column " << c;

            Ints packed[kSlots] = {column.prefix, column.divergence, column.site, {}, {}};
            int** buckets = nullptr;
            int* sorted = nullptr;
            int* counts = nullptr;
            pbwt.build_prefix_array_compression(packed[kPrefix], packed[kSite], t, packed[out],
                                                buckets, sorted, counts);
            EXPECT_EQ(packed[out], concat(original[out], nextPrefix)) << "column " << c;
            for (std::size_t p = 0; p < nextPrefix.size(); ++p) {
                // The comparison goes through column.site because packed[kSite] may itself be the
                // output and have grown.
                EXPECT_EQ(sorted[p], column.site[static_cast<std::size_t>(nextPrefix[p])]);
            }
            delete[] sorted;
        }
    }
}

struct BadColumn {
    const char* name;
    Ints prefix, divergence, site;
    int t;
    const char* fault;  // part of the message
};

// GoogleTest finds this overload through the namespace of the type and prints the row's name when
// a test fails.
void PrintTo(const BadColumn& c, std::ostream* os) { *os << c.name; }

// Each row has three haplotypes and a single fault. Codes must lie in 0 to t - 1, so a 3 is
// refused at t = 3 and even a 0 at t = 0; prefix entries must lie in 0 to M - 1, so a 3 is refused
// at M = 3.
const BadColumn kBadColumns[] = {
    {"code_at_t", {0, 1, 2}, {0, 0, 0}, {0, 3, 1}, 3, "site[1] is 3"},
    {"negative_code", {0, 1, 2}, {0, 0, 0}, {0, 1, -1}, 3, "site[2] is -1"},
    {"no_alleles", {0, 1, 2}, {0, 0, 0}, {0, 0, 0}, 0, "site[0] is 0"},
    {"prefix_entry_too_large", {0, 3, 2}, {0, 0, 0}, {0, 1, 1}, 2, "prefix[1] is 3"},
    {"negative_prefix_entry", {0, 1, -2}, {0, 0, 0}, {0, 1, 1}, 2, "prefix[2] is -2"},
    {"short_prefix", {0, 1}, {0, 0, 0}, {0, 1, 1}, 2, "prefix array has 2 entries"},
    {"short_divergence", {0, 1, 2}, {0}, {0, 1, 1}, 2, "divergence array has 1 entries"},
};

class RejectedColumn : public ::testing::TestWithParam<BadColumn> {};

// The out-parameters of build_prefix_array_compression, set to marks that
// a rejected call must leave in place.
struct OutPointers {
    // The pointers refer to members of the same object, so it must not be copied: a copy would
    // point into the original and fail its own check.
    int marker = 0;
    int* pointer = &marker;
    int** buckets = &pointer;
    int* sorted = &marker;
    int* counts = &marker;

    void expectUnchanged() const {
        EXPECT_EQ(buckets, &pointer);
        EXPECT_EQ(sorted, &marker);
        EXPECT_EQ(counts, &marker);
    }
};

// Rejected inputs leave every argument as it was.
TEST_P(RejectedColumn, ThrowsAndChangesNothing) {
    const BadColumn& c = GetParam();
    // The other two builders take no divergence array, so this row holds no fault for them.
    const bool divergenceOnly = std::string(c.name) == "short_divergence";
    Ints prefix = c.prefix, divergence = c.divergence, site = c.site;
    const Ints before = {5, 6};
    Ints out = before, outDivergence = before;
    OutPointers pointers;
    PBWT pbwt;
    const auto expectMessage = [&](const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    };
    // The failure line is reached only if the call returns; an exception of another type leaves
    // the test body and fails the test too.
    try {
        pbwt.build_prefix_divergence_array(prefix, divergence, site, c.t, 0, out, outDivergence);
        ADD_FAILURE() << "build_prefix_divergence_array accepted it";
    } catch (const std::invalid_argument& e) {
        expectMessage(e);
    }
    if (!divergenceOnly) {
        EXPECT_THROW(pbwt.build_prefix_array(prefix, site, c.t, out), std::invalid_argument);
        try {
            pbwt.build_prefix_array_compression(prefix, site, c.t, out, pointers.buckets,
                                                pointers.sorted, pointers.counts);
            ADD_FAILURE() << "build_prefix_array_compression accepted it";
        } catch (const std::invalid_argument& e) {
            expectMessage(e);
        }
    }
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(divergence, c.divergence);
    EXPECT_EQ(site, c.site);
    EXPECT_EQ(out, before);
    EXPECT_EQ(outDivergence, before);
    pointers.expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Table, RejectedColumn, ::testing::ValuesIn(kBadColumns),
                         [](const ::testing::TestParamInfo<BadColumn>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, which also binds the name column of the
                             // table.
                             return std::string(info.param.name);
                         });

TEST(ColumnBuilders, NegativeAllelesThrowBadAllocAndChangeNothing) {
    Ints prefix = kPrefix, site = kSite, divergence = kDivergence;
    Ints out = {1}, outDivergence = {2};
    OutPointers pointers;
    PBWT pbwt;
    // The codes are 0 to 2, yet a negative t gives bad_alloc, not the invalid_argument that t = 0
    // gives in the table above.
    EXPECT_THROW(pbwt.build_prefix_array(prefix, site, -1, out), std::bad_alloc);
    EXPECT_THROW(
        pbwt.build_prefix_divergence_array(prefix, divergence, site, -1, 0, out, outDivergence),
        std::bad_alloc);
    EXPECT_THROW(pbwt.build_prefix_array_compression(prefix, site, -1, out, pointers.buckets,
                                                     pointers.sorted, pointers.counts),
                 std::bad_alloc);
    EXPECT_EQ(out, Ints{1});
    EXPECT_EQ(outDivergence, Ints{2});
    pointers.expectUnchanged();
}

// On random panels, the builder fed the sweep's arrays gives the sweep's next
// arrays, but for one difference: its running maxima start at 0 where the
// sweep starts them at k + 1, so the first haplotype of each allele gets the
// largest of the divergence values up to its old position instead of k + 1.
TEST(ColumnBuilders, FollowTheSweepOfTheSearches) {
    Random random(11);
    PBWT pbwt;
    for (int panel = 0; panel < 300; ++panel) {
        const int M = random.between(0, 30);
        const int t = random.between(1, 8);
        const int sites = random.between(1, 40);
        // The sweep starts from the haplotypes in their input order with all divergences 0.
        Ints a(static_cast<std::size_t>(M)), d(static_cast<std::size_t>(M), 0);
        for (int i = 0; i < M; ++i) a[static_cast<std::size_t>(i)] = i;
        for (int k = 0; k < sites; ++k) {
            Ints X(static_cast<std::size_t>(M));
            const int carrier = random.between(0, t - 1);
            for (int h = 0; h < M; ++h) {
                X[static_cast<std::size_t>(h)] =
                    random.chance(70) ? (h % 3 == 0 ? carrier : 0) : random.between(0, t - 1);
            }
            Ints builtPrefix, builtDivergence;
            pbwt.build_prefix_divergence_array(a, d, X, t, 0, builtPrefix, builtDivergence);
            // columnUpdate works in place, so it gets copies: a and d must still hold the old
            // arrays for the checks below.
            Ints expectedPrefix = a, expectedDivergence = d;
            plain_model::columnUpdate(X, t, k, expectedPrefix, expectedDivergence);
            // This stops the test on a difference, because the loop below uses the entries as
            // indices and looks each one up in a.
            ASSERT_EQ(builtPrefix, expectedPrefix) << "panel " << panel << ", site " << k;
            for (int j = 0; j < M; ++j) {
                const std::size_t p = static_cast<std::size_t>(j);
                const int h = builtPrefix[p];
                // The new order groups equal codes, so a code that differs from the one before
                // starts a new allele.
                const bool firstOfAllele = j == 0 || X[builtPrefix[p - 1]] != X[h];
                if (firstOfAllele) {
                    const std::size_t old =
                        static_cast<std::size_t>(std::find(a.begin(), a.end(), h) - a.begin());
                    // The range ends one past the old position and so includes it. In the worked
                    // column haplotype 0 comes from position 1 and gets max(0, 2) = 2.
                    const int upToOld = *std::max_element(d.begin(), d.begin() + old + 1);
                    EXPECT_EQ(expectedDivergence[p], k + 1);
                    EXPECT_EQ(builtDivergence[p], std::max(0, upToOld));
                } else {
                    EXPECT_EQ(builtDivergence[p], expectedDivergence[p])
                        << "panel " << panel << ", site " << k << ", position " << j;
                }
            }
            // The next site starts from the sweep's arrays, not the builder's, so the difference
            // at the first haplotypes does not carry over from site to site.
            a = expectedPrefix;
            d = expectedDivergence;
        }
    }
}

}  // namespace
