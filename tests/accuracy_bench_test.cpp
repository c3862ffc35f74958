// The accuracy benchmark's tools: the error models' rules on seeded tiny
// panels, the scoring's rules on hand-made cases and against a plain model
// of them on random cases, and the two programs black-box (the positions a
// panel is written at, as corvan-ibd reads them back; one scoring run).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "accuracy_score.h"
#include "error_models.h"
#include "run_program.h"

// Segments are compared and shown whole (found by argument lookup, so at
// the global scope of Segment).
bool operator==(const Segment& a, const Segment& b) {
    // The pair is compared as its packed key, so both samples and both haplotypes must agree, in
    // the same order.
    return a.pair == b.pair && a.start == b.start && a.end == b.end;
}

std::ostream& operator<<(std::ostream& out, const Segment& s) {
    // Prints the two 32-bit halves of the key as they are packed, one number per side of the pair,
    // not as separate sample and haplotype numbers.
    return out << "(" << (s.pair >> 32) << "," << (s.pair & 0xffffffffu) << " " << s.start << "-" << s.end << ")";
}

using namespace corvan::testing;

namespace {

// ---- error models ----

std::vector<ErrorModel> models(const std::vector<std::string>& texts) {
    std::vector<ErrorModel> parsed;
    for (const std::string& text : texts) parsed.push_back(parseErrorModel(text));
    return parsed;
}

using Panel = std::vector<std::vector<unsigned char>>;  // [record][haplotype]

// The same seed and shape give the same panel, as the codes are drawn record by record from one
// generator. below(2) yields 0 or 1, so the alleles are biallelic.
Panel randomPanel(int records, int haplotypes, std::uint64_t seed) {
    Random random(seed);
    Panel panel(static_cast<std::size_t>(records), std::vector<unsigned char>(static_cast<std::size_t>(haplotypes)));
    for (auto& record : panel) {
        for (unsigned char& code : record) code = static_cast<unsigned char>(random.below(2));
    }
    return panel;
}

// The panel with the models applied, record r at position 10 (r + 1).
Panel inject(Panel panel, const std::vector<std::string>& texts, std::vector<PhaseSwitch>* switches = nullptr,
             ErrorCounts* counts = nullptr) {
    // The seed is fixed at 7, so two calls on panels of one shape differ only through their
    // models. The panel must have at least one record, as its first gives the number of
    // haplotypes. It is taken by value: the caller's copy stays as the clean reference.
    ErrorInjector injector(models(texts), 7, static_cast<int>(panel[0].size()));
    std::vector<PhaseSwitch> found;
    for (std::size_t r = 0; r < panel.size(); ++r) {
        injector.apply(panel[r].data(), 10 * static_cast<int>(r + 1), found);
    }
    if (switches) *switches = found;
    // Counts of the first model only, so tests that check counts pass a single model.
    if (counts) *counts = injector.counts(0);
    return panel;
}

TEST(ErrorModels, TextsAndTheirErrors) {
    // Compared exactly: the parsed rate must be the very double the compiler makes of 1e-3.
    EXPECT_EQ(parseErrorModel("flip:1e-3").rate, 1e-3);
    EXPECT_EQ(parseErrorModel("switch:0.5").kind, ErrorModel::Kind::phaseSwitch);
    // In turn: no colon, no number, a rate above 1, a negative rate, not a number, an unknown
    // model, and characters after the number. The upper bound of 1 does not hold for switch, which
    // a later test gives 50000.
    for (const char* bad : {"flip", "flip:", "flip:1.5", "geno:-1", "switch:x", "swap:0.1", "flip:1e-3x"}) {
        EXPECT_THROW(parseErrorModel(bad), std::invalid_argument) << bad;
    }
}

TEST(ErrorModels, FlipAtZeroAndOneAndItsCount) {
    const Panel clean = randomPanel(30, 20, 1);
    EXPECT_EQ(inject(clean, {"flip:0"}), clean);
    Panel flipped = inject(clean, {"flip:1"});
    for (std::size_t r = 0; r < clean.size(); ++r) {
        // At rate 1 no allele may survive. A flip that drew a new allele at random, instead of
        // taking the other one, would fail here.
        for (std::size_t h = 0; h < clean[r].size(); ++h) ASSERT_NE(flipped[r][h], clean[r][h]);
    }
    ErrorCounts counts;
    flipped = inject(clean, {"flip:0.3"}, nullptr, &counts);
    long long changed = 0;
    for (std::size_t r = 0; r < clean.size(); ++r) {
        for (std::size_t h = 0; h < clean[r].size(); ++h) changed += flipped[r][h] != clean[r][h];
    }
    // 30 records of 20 haplotypes make 600 alleles, counted whether flipped or not.
    EXPECT_EQ(counts.alleles, 600);
    EXPECT_EQ(counts.flipped, changed);
    // Without this the comparison above would also hold for a model that does nothing, as 0 equals
    // 0.
    EXPECT_GT(changed, 0);
}

// At E = 1 every genotype is drawn: a homozygote always changes, to a
// heterozygote or to the other homozygote; a heterozygote stays or becomes a
// homozygote, and is never turned round (that would be a phase error).
TEST(ErrorModels, GenoChangesGenotypesOnlyAsItsRulesSay) {
    // 25 samples of two haplotypes over 40 records, so 1000 genotypes are looked at.
    const Panel clean = randomPanel(40, 2 * 25, 2);
    ErrorCounts counts;
    const Panel noisy = inject(clean, {"geno:1"}, nullptr, &counts);
    long long hom = 0, het = 0, homToHet = 0, homToHom = 0, hetToHom = 0;
    for (std::size_t r = 0; r < clean.size(); ++r) {
        // Neighbouring haplotypes h and h + 1 form one sample's genotype, hence the step of 2.
        for (std::size_t h = 0; h < clean[r].size(); h += 2) {
            const int a = clean[r][h], b = clean[r][h + 1], x = noisy[r][h], y = noisy[r][h + 1];
            if (a == b) {
                ++hom;
                ASSERT_FALSE(x == a && y == b) << "a homozygote kept at E = 1";
                (x == y ? homToHom : homToHet) += 1;
            } else {
                ++het;
                // 0|1 may stay 0|1 or become 0|0 or 1|1, but 1|0 would mix a phase error into the
                // genotype errors.
                ASSERT_FALSE(x == b && y == a) << "a heterozygote turned round";
                hetToHom += x == y;
            }
        }
    }
    EXPECT_EQ(counts.genotypes, hom + het);
    EXPECT_EQ(counts.heterozygotes, het);
    EXPECT_EQ(counts.homToHet, homToHet);
    EXPECT_EQ(counts.homToHom, homToHom);
    EXPECT_EQ(counts.hetToHom, hetToHom);
    EXPECT_GT(homToHom, 0);
    EXPECT_GT(hetToHom, 0);
    // Strictly less: some heterozygotes must come through unchanged even at E = 1, while the
    // homozygotes above may not.
    EXPECT_LT(hetToHom, het);
    EXPECT_EQ(inject(clean, {"geno:0"}), clean);
}

// Each sample's haplotypes are 0 and 1 everywhere, so that a 1 in the first
// shows it swapped. The switches written must give that state, each at the
// record it takes effect, with the record before it; and the state at a
// position must not depend on which records are kept.
TEST(ErrorModels, SwitchesWrittenAreTheSwapsMade) {
    const int samples = 6, records = 60;
    const Panel plain(static_cast<std::size_t>(records), {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1});
    std::vector<PhaseSwitch> switches;
    // The rate is per Mb: 50000 * 10 / 1,000,000 gives the 0.5 per record.
    const Panel swapped = inject(plain, {"switch:50000"}, &switches);  // 0.5 per record of 10 bp
    std::vector<int> parity(samples, 0);
    // A single index walks the switches beside the records, which relies on their being written in
    // order of position.
    std::size_t next = 0;
    for (int r = 0; r < records; ++r) {
        const int position = 10 * (r + 1);
        std::vector<int> here(samples, 0);
        for (; next < switches.size() && switches[next].from == position; ++next) {
            const PhaseSwitch& s = switches[next];
            // Record r lies at 10 (r + 1), so the one before it is at 10 r. For the first record
            // this gives 0, which stands for no record before.
            ASSERT_EQ(s.before, 10 * r);
            // The increment returns the old count, so a sample's second switch at one record
            // fails. Two would cancel out and should not be written at all.
            ASSERT_EQ(here[static_cast<std::size_t>(s.sample)]++, 0) << "two switches at one record";
            parity[static_cast<std::size_t>(s.sample)] ^= 1;
        }
        for (int s = 0; s < samples; ++s) {
            ASSERT_EQ(swapped[static_cast<std::size_t>(r)][2 * s], parity[static_cast<std::size_t>(s)])
                << "record " << r << ", sample " << s;
            // The second haplotype must hold the opposite allele: a swap exchanges the two and
            // does not overwrite one with the other.
            ASSERT_EQ(swapped[static_cast<std::size_t>(r)][2 * s + 1], 1 - parity[static_cast<std::size_t>(s)]);
        }
    }
    // A switch whose position matches no record would stop the walk above and leave next short of
    // the end.
    EXPECT_EQ(next, switches.size());
    EXPECT_GT(switches.size(), 20u);

    // Every third record only, at the same positions.
    ErrorInjector sparse(models({"switch:50000"}), 7, 2 * samples);
    // The same seed and number of haplotypes as in inject, so that the two runs can differ only
    // through the records left out.
    std::vector<PhaseSwitch> sparseSwitches;
    for (int r = 2; r < records; r += 3) {
        // A copy, because apply changes the codes in place.
        std::vector<unsigned char> codes = plain[static_cast<std::size_t>(r)];
        sparse.apply(codes.data(), 10 * (r + 1), sparseSwitches);
        // Several switches may fall between two kept records. Two of them cancel and three act as
        // one, and the state must still be that of the full panel.
        EXPECT_EQ(codes, swapped[static_cast<std::size_t>(r)]) << "record " << r;
    }
}

// A model draws the same errors alone and after another model.
TEST(ErrorModels, EachModelHasItsOwnRandomNumbers) {
    const Panel clean = randomPanel(30, 20, 3);
    // switch:0 swaps nothing, so a difference could come only from flip drawing other numbers when
    // it stands second in the list.
    EXPECT_EQ(inject(clean, {"flip:0.2"}), inject(clean, {"switch:0", "flip:0.2"}));
}

// ---- scoring ----

IbdLine line(int sample1, int hap1, int sample2, int hap2, int start, int end) {
    return {sample1, hap1, sample2, hap2, start, end};
}

Segment segment(int sample1, int hap1, int sample2, int hap2, int start, int end) {
    // Samples count from 0 and haplotypes from 1, as in the lines that line() makes.
    return {pairKey(sample1, hap1, sample2, hap2), start, end};
}

TEST(Scoring, IbdLines) {
    SampleIds ids;
    IbdLine parsed;
    ASSERT_TRUE(parseIbdLine("NA1\t2\tNA7\t1\t20\t61098\t4920115\t3.512", ids, parsed));
    EXPECT_EQ(parsed.hap1, 2);
    // Ids are numbered in the order they are first seen: NA1 becomes 0 and NA7 becomes 1.
    EXPECT_EQ(parsed.sample2, 1);
    EXPECT_EQ(parsed.start, 61098);
    EXPECT_EQ(parsed.end, 4920115);
    // Reuses ids: NA7 must keep its number 1 although it now comes first in the line. A segment of
    // one position and further columns at the end are both accepted.
    ASSERT_TRUE(parseIbdLine("NA7\t1\tNA1\t1\t20\t5\t5\t0\t0\t0", ids, parsed));
    EXPECT_EQ(parsed.sample1, 1);
    // In turn: an empty line, a haplotype other than 1 or 2, an end before the start, missing
    // columns, characters after a number, and an empty sample id.
    for (const char* bad : {"", "NA1\t3\tNA7\t1\t20\t1\t2\t0", "NA1\t1\tNA7\t1\t20\t9\t2\t0", "NA1\t1\tNA7\t1\t20\t1",
                            "NA1\t1\tNA7\t1\t20\t1\t2x\t0", "NA1\t1\t\t1\t20\t1\t2\t0"}) {
        EXPECT_FALSE(parseIbdLine(bad, ids, parsed)) << bad;
    }
}

// Samples 0 (A), 1 (B), 2 (C); records at 100, 200, ..., 900. A swaps from
// 300 on and back from 700 on; B from 500 on; C from 100 (its first record).
SwitchTable exampleSwitches() {
    SwitchTable switches;
    // The arguments are the sample, the last record before the switch and the record from which it
    // holds. The 0 given for C marks a switch with no record before it.
    switches.add(0, 200, 300);
    switches.add(0, 600, 700);
    switches.add(1, 400, 500);
    switches.add(2, 0, 100);
    return switches;
}

TEST(Scoring, LinesCutAtSwitchPoints) {
    const SwitchTable switches = exampleSwitches();
    struct Row {
        const char* what;
        IbdLine line;
        std::vector<Segment> pieces;
    } rows[] = {
        {"no switch inside", line(0, 1, 1, 1, 100, 200), {segment(0, 1, 1, 1, 100, 200)}},
        {"ends at the record before a switch", line(0, 1, 1, 2, 100, 200), {segment(0, 1, 1, 2, 100, 200)}},
        {"starts at a switch: wholly swapped", line(0, 1, 1, 2, 300, 400), {segment(0, 2, 1, 2, 300, 400)}},
        {"cut by one switch", line(0, 1, 1, 1, 100, 400), {segment(0, 1, 1, 1, 100, 200), segment(0, 2, 1, 1, 300, 400)}},
        {"cut by both samples' switches",
         line(0, 2, 1, 1, 200, 900),
         {segment(0, 2, 1, 1, 200, 200), segment(0, 1, 1, 1, 300, 400), segment(0, 1, 1, 2, 500, 600),
          segment(0, 2, 1, 2, 700, 900)}},
        {"a switch at the first record", line(1, 1, 2, 1, 100, 300), {segment(1, 1, 2, 2, 100, 300)}},
    };
    for (const Row& row : rows) {
        std::vector<Segment> pieces;
        // A piece ends at the record before a switch and the next one starts at the switch's own
        // record. A's line from 200 to 900 is cut at 300 and 700 by A and at 500 by B, which gives
        // four pieces, the first holding the single record 200.
        switches.cut(row.line, pieces);
        EXPECT_EQ(pieces, row.pieces) << row.what;
    }
}

TEST(Scoring, PiecesOfOnePairThatOverlapOrAbutMerge) {
    const std::vector<int> positions = {100, 200, 300, 400, 500, 600};
    struct Row {
        const char* what;
        std::vector<Segment> pieces, merged;
    } rows[] = {
        {"abutting: no record between", {segment(0, 1, 1, 1, 300, 400), segment(0, 1, 1, 1, 100, 200)},
         {segment(0, 1, 1, 1, 100, 400)}},
        {"a record between", {segment(0, 1, 1, 1, 100, 200), segment(0, 1, 1, 1, 400, 500)},
         {segment(0, 1, 1, 1, 100, 200), segment(0, 1, 1, 1, 400, 500)}},
        {"overlapping and inside", {segment(0, 1, 1, 1, 100, 400), segment(0, 1, 1, 1, 300, 600), segment(0, 1, 1, 1, 200, 300)},
         {segment(0, 1, 1, 1, 100, 600)}},
        {"other pairs", {segment(0, 1, 1, 1, 100, 200), segment(0, 2, 1, 1, 300, 400)},
         {segment(0, 1, 1, 1, 100, 200), segment(0, 2, 1, 1, 300, 400)}},
    };
    for (Row& row : rows) {
        // Merges in place and takes the pieces in any order. Pieces ending at 200 and starting at
        // 300 join, as those records are neighbours in positions; with a start at 400 the record
        // at 300 lies between and they stay apart.
        mergeSegments(row.pieces, positions);
        EXPECT_EQ(row.pieces, row.merged) << row.what;
    }
}

std::vector<long long> flat(const Score& s) {
    std::vector<long long> all = {s.reportedLength};
    // The order here must match the numbers in the expected rows. Each vector adds one number per
    // threshold of its kind.
    for (const auto* part : {&s.trueSegments, &s.found, &s.trueLength, &s.covered, &s.inside}) {
        all.insert(all.end(), part->begin(), part->end());
    }
    return all;
}

// The 90% is of one merged segment, at its edge exactly; the cover and the
// precision count every piece.
TEST(Scoring, FoundWhenOneSegmentCoversNinetyPercent) {
    // Lengths are end - start, without the 1 that a count of both ends would add: 1000 and 100
    // here.
    const std::vector<Segment> truth = {segment(0, 1, 1, 1, 1000, 2000), segment(0, 1, 1, 1, 5000, 5100)};
    // The lists are the length thresholds for recall, cover and precision. A true segment counts
    // at every threshold it reaches, so the lower one of 100 takes in both segments.
    const Thresholds thresholds{{1000, 100}, {1000}, {1000, 100}};
    struct Row {
        const char* what;
        std::vector<Segment> reported;
        std::vector<long long> score;  // reported length, true segments, found, true length, covered, inside
    } rows[] = {
        {"90% exactly", {segment(0, 1, 1, 1, 1100, 2500)}, {1400, 1, 2, 1, 1, 1000, 900, 900, 900}},
        {"1 bp less", {segment(0, 1, 1, 1, 1101, 2500)}, {1399, 1, 2, 0, 0, 1000, 899, 899, 899}},
        {"two pieces of 95% together",
         {segment(0, 1, 1, 1, 950, 1500), segment(0, 1, 1, 1, 1550, 2000)},
         {1000, 1, 2, 0, 0, 1000, 950, 950, 950}},
        {"the other pair", {segment(0, 2, 1, 1, 1000, 2000)}, {1000, 1, 2, 0, 0, 1000, 0, 0, 0}},
        {"the short one", {segment(0, 1, 1, 1, 4000, 6000)}, {2000, 1, 2, 0, 1, 1000, 0, 0, 100}},
    };
    // In the first row the overlap is 2000 - 1100 = 900, just 90% of 1000, so the segment is
    // found. In the third row 500 + 450 = 950 is covered, but the best single piece has 500, so it
    // is not found. The last row finds only the short segment, which is below the cover threshold
    // and so adds 100 to the second precision sum alone.
    for (const Row& row : rows) EXPECT_EQ(flat(scoreSegments(truth, row.reported, thresholds)), row.score) << row.what;
}

// The plain model: which records each true pair holds a reported line at,
// record by record; merged segments are the runs of consecutive such
// records; every true and merged segment of a pair is compared with every
// other.
struct PlainCase {
    std::vector<int> positions;
    std::vector<std::vector<int>> switchRecords;  // per sample, record indices
    std::vector<IbdLine> lines;
    std::vector<Segment> truth;
    Thresholds thresholds;
};

int trueHap(const PlainCase& c, int sample, int hap, int position) {
    int parity = 0;
    // A switch counts from its own record on, hence <=. With switches at records 1 and 3, the
    // haplotype is exchanged at records 1 and 2 and back to itself from record 3.
    for (int k : c.switchRecords[static_cast<std::size_t>(sample)]) parity ^= c.positions[static_cast<std::size_t>(k)] <= position;
    // 3 - hap turns 1 into 2 and 2 into 1.
    return parity ? 3 - hap : hap;
}

std::vector<Segment> plainMerged(const PlainCase& c) {
    std::map<std::uint64_t, std::vector<bool>> held;
    for (const IbdLine& l : c.lines) {
        for (std::size_t k = 0; k < c.positions.size(); ++k) {
            const int p = c.positions[k];
            // Both ends of a line belong to it, so a line with start equal to end holds one
            // record.
            if (p < l.start || p > l.end) continue;
            const std::uint64_t pair =
                pairKey(l.sample1, trueHap(c, l.sample1, l.hap1, p), l.sample2, trueHap(c, l.sample2, l.hap2, p));
            // The vector of false flags is made the first time a pair is met; later lines of that
            // pair set their flags in the same one, which is what merges overlapping lines.
            held.try_emplace(pair, c.positions.size(), false).first->second[k] = true;
        }
    }
    std::vector<Segment> merged;
    // The map yields the pairs in the order of their keys and the runs come by position, the order
    // the test expects from mergeSegments too.
    for (const auto& [pair, records] : held) {
        for (std::size_t k = 0; k < records.size(); ++k) {
            if (!records[k]) continue;
            std::size_t last = k;
            while (last + 1 < records.size() && records[last + 1]) ++last;
            merged.push_back({pair, c.positions[k], c.positions[last]});
            // Goes on after the run. Flags 1 1 0 1 give two segments, records 0 to 1 and record 3
            // alone.
            k = last;
        }
    }
    return merged;
}

Score plainScore(const PlainCase& c, const std::vector<Segment>& merged) {
    Score s;
    const Thresholds& x = c.thresholds;
    s.trueSegments.assign(x.recall.size(), 0);
    s.found.assign(x.recall.size(), 0);
    s.trueLength.assign(x.cover.size(), 0);
    s.covered.assign(x.cover.size(), 0);
    s.inside.assign(x.precision.size(), 0);
    const auto overlap = [](const Segment& a, const Segment& b) {
        // Segments that touch at one position or lie apart overlap by 0, never by a negative
        // length, which would lower the covered sum.
        return a.pair != b.pair ? 0LL : std::max(0LL, static_cast<long long>(std::min(a.end, b.end)) - std::max(a.start, b.start));
    };
    for (const Segment& r : merged) s.reportedLength += length(r);
    for (const Segment& t : c.truth) {
        long long best = 0, covered = 0;
        for (const Segment& r : merged) {
            // best holds the largest overlap with one merged segment and decides whether the true
            // one is found; covered adds up all of them.
            best = std::max(best, overlap(t, r));
            covered += overlap(t, r);
        }
        for (std::size_t i = 0; i < x.recall.size(); ++i) {
            if (length(t) < x.recall[i]) continue;
            ++s.trueSegments[i];
            // The 90% rule in whole numbers, without rounding. A true segment of length 0 that
            // passes a threshold of 0 counts as found even with nothing reported, since 0 >= 0.
            s.found[i] += best * 10 >= length(t) * 9;
        }
        for (std::size_t i = 0; i < x.cover.size(); ++i) {
            if (length(t) < x.cover[i]) continue;
            s.trueLength[i] += length(t);
            s.covered[i] += covered;
        }
        for (std::size_t i = 0; i < x.precision.size(); ++i) s.inside[i] += length(t) >= x.precision[i] ? covered : 0;
    }
    return s;
}

// Three samples, up to 25 records, random switches, lines and true
// segments (disjoint within a pair, at any position).
PlainCase randomCase(Random& random) {
    PlainCase c;
    const int records = 1 + random.below(25);
    // Steps of 1 to 30, so the positions rise strictly and no two records share one.
    for (int k = 0, p = 0; k < records; ++k) c.positions.push_back(p += 1 + random.below(30));
    c.switchRecords.resize(3);
    for (auto& records_ : c.switchRecords) {
        for (int k = 0; k < records; ++k) {
            // About one record in five gets a switch, the first record included, which exercises
            // the case with no record before it.
            if (random.below(5) == 0) records_.push_back(k);
        }
    }
    const auto pairOf = [&random](int& s1, int& s2) {
        s1 = random.below(2);
        // s2 is above s1 in every draw: for s1 = 0 it is 1 or 2, for s1 = 1 it can only be 2. The
        // pair keys of lines and true segments are thus built in the same order of samples.
        s2 = s1 + 1 + random.below(2 - s1);
    };
    for (int n = random.below(12); n > 0; --n) {
        IbdLine l;
        pairOf(l.sample1, l.sample2);
        l.hap1 = 1 + random.below(2);
        l.hap2 = 1 + random.below(2);
        const int a = random.below(records), b = random.below(records);
        // The ends are drawn from the records, since a reported line starts and ends at one. Equal
        // draws give a line of a single record.
        l.start = c.positions[static_cast<std::size_t>(std::min(a, b))];
        l.end = c.positions[static_cast<std::size_t>(std::max(a, b))];
        c.lines.push_back(l);
    }
    // Lets true segments start a little past the last record. It is at least 11, so span / 2 below
    // is not 0.
    const int span = c.positions.back() + 10;
    for (int pair = 0; pair < 12; ++pair) {
        // pair / 4 picks the samples, 0 and 1, 0 and 2, or 1 and 2, and the two lowest bits of
        // pair pick the haplotypes. The 12 rounds thus reach each combination once.
        const int s1 = pair / 4 == 2 ? 1 : 0, s2 = pair / 4 == 0 ? 1 : 2;
        for (int start = random.below(span); start < span; start += 2 + random.below(span)) {
            const int end = start + random.below(span / 2);
            c.truth.push_back(segment(s1, 1 + pair % 2, s2, 1 + pair / 2 % 2, start, end));
            // The loop then adds at least 2, so the next segment of the pair starts beyond this
            // end and the two are disjoint.
            start = end;
        }
    }
    // The fixed 0 as the last precision threshold counts the overlap with every true segment,
    // however short.
    c.thresholds = {{random.below(40), random.below(40)}, {random.below(40)}, {random.below(40), 0}};
    return c;
}

TEST(Scoring, AgreesWithThePlainModel) {
    Random random(20260105);
    for (int round = 0; round < 3000; ++round) {
        PlainCase c = randomCase(random);
        SwitchTable switches;
        for (std::size_t s = 0; s < c.switchRecords.size(); ++s) {
            for (int k : c.switchRecords[s]) {
                // A switch at the first record has no record before it and is given 0, as in
                // exampleSwitches.
                switches.add(static_cast<int>(s), k ? c.positions[static_cast<std::size_t>(k) - 1] : 0,
                             c.positions[static_cast<std::size_t>(k)]);
            }
        }
        std::vector<Segment> pieces;
        // cut appends, so the pieces of all lines gather in one vector before they are merged.
        for (const IbdLine& l : c.lines) switches.cut(l, pieces);
        mergeSegments(pieces, c.positions);
        const std::vector<Segment> merged = plainMerged(c);
        // Checked before the scores: a difference in cutting or merging shows up here and not as a
        // puzzling score.
        ASSERT_EQ(pieces, merged) << "round " << round;
        std::vector<Segment> truth = c.truth;
        // scoreSegments gets its true segments sorted. plainScore takes them as drawn, because it
        // compares each one with every merged segment.
        sortSegments(truth);
        ASSERT_EQ(flat(scoreSegments(truth, pieces, c.thresholds)), flat(plainScore(c, merged))) << "round " << round;
    }
}

// ---- the programs ----

// MaCS positions x * 1000 of 10.1 and 10.15 fall on one base pair, and 11.9
// on the one after: corvan-ibd raises them to 11, 12, 13. The minor allele
// counts (of 8) are 2, 1, 4, 2, 1, 3, 4.
const char kPanel[] =
    "COMMAND:\tmacs 8 1000\nSEED:\t1\n"
    "SITE:\t0\t0.0101\t0\t11000000\n"
    "SITE:\t1\t0.01015\t0\t10000000\n"
    "SITE:\t2\t0.0119\t0\t11110000\n"
    "SITE:\t3\t0.5\t0\t00111111\n"
    "SITE:\t4\t0.5004\t0\t01111111\n"
    "SITE:\t5\t0.9\t0\t11100000\n"
    "SITE:\t6\t0.9003\t0\t00001111\n"
    "TOTAL_SAMPLES:\t8\nTOTAL_SITES:\t7\n";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    // Text after the last line feed is dropped, so a file must end in one for its last line to
    // count.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// index counts from 0, and a line must hold at least that many tabs.
std::string column(const std::string& text, int index) {
    std::string values;
    for (const std::string& l : linesOf(text)) {
        std::size_t at = 0;
        for (int i = 0; i < index; ++i) at = l.find('\t', at) + 1;
        // In the last column find returns npos; the length is then larger than what is left, and
        // substr stops at the end of the line.
        values += l.substr(at, l.find('\t', at) - at) + "\n";
    }
    return values;
}

TEST(InjectErrors, KeepsTheRecordsChosenAtCorvanIbdsPositions) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", kPanel);
    struct Row {
        std::vector<std::string> choice;
        std::string positions, haplotypes;
    } rows[] = {
        {{}, "11\n12\n13\n501\n502\n901\n902\n",
         "11000000\n10000000\n11110000\n00111111\n01111111\n11100000\n00001111\n"},
        {{"--min-maf", "0.25", "--every", "2"}, "11\n501\n902\n", "11000000\n00111111\n00001111\n"},
    };
    // In the second row a minor allele frequency of 0.25 of 8 haplotypes asks for a count of 2,
    // which keeps records 0, 2, 3, 5 and 6. Every second of these leaves 0, 3 and 6, at 11, 501
    // and 902.
    for (const Row& row : rows) {
        std::vector<std::string> args = {"-i", "panel.macs", "-o", "out.macs", "--positions", "out.pos"};
        args.insert(args.end(), row.choice.begin(), row.choice.end());
        const ProgramRun injected = runProgram(INJECT_ERRORS_PATH, args, dir);
        ASSERT_EQ(injected.status, 0) << injected.err;
        EXPECT_EQ(readFile(dir + "/out.pos"), row.positions);
        std::string sites;
        for (const std::string& l : linesOf(readFile(dir + "/out.macs"))) {
            if (l.compare(0, 5, "SITE:") == 0) sites += l.substr(l.rfind('\t') + 1) + "\n";
        }
        // No error model is given, so the haplotypes must come out exactly as they stood in the
        // panel.
        EXPECT_EQ(sites, row.haplotypes);
        const ProgramRun read = runProgram(CORVAN_IBD_PATH, {"-i", "out.macs", "--to-vcf", "out.vcf", "--write-map", "out.map"}, dir);
        ASSERT_EQ(read.status, 0) << read.err;
        // The positions file is right only if corvan-ibd gives the written panel the same
        // positions. It is asked through the map it writes, whose fourth column holds them.
        EXPECT_EQ(column(readFile(dir + "/out.map"), 3), row.positions);
    }
    // Refused, because without the switches written out the reported lines could not be put back
    // on the true haplotypes.
    const ProgramRun unscorable = runProgram(INJECT_ERRORS_PATH, {"-i", "panel.macs", "-o", "out.macs", "switch:1"}, dir);
    EXPECT_EQ(unscorable.status, 1);
    EXPECT_NE(unscorable.err.find("switch:1 needs --switches"), std::string::npos) << unscorable.err;
}

// At 10,000 cM per Mb, 1 cM is 100 bp. A's switch at 300 puts the second
// line on A's first haplotype: the two pieces abut and make the true
// segment whole.
TEST(ScoreAccuracy, OneRunAndAForeignPosition) {
    const std::string dir = makeTempDir();
    // The lengths are 400 and 60 bp, so 4 cM and 0.6 cM at this rate. The first meets a threshold
    // of 4 cM exactly.
    writeFile(dir + "/truth.ibd", "A\t1\tB\t1\t1\t100\t500\t0.4\nA\t2\tB\t2\t1\t200\t260\t0.06\n");
    writeFile(dir + "/panel.pos", "100\n200\n300\n400\n500\n");
    writeFile(dir + "/panel.switches", "A\t200\t300\n");
    // The second line names A's haplotype 2, which from 300 on is the true haplotype 1. Since 200
    // and 300 are neighbouring records, both lines merge into 100 to 500.
    writeFile(dir + "/found.ibd", "A\t1\tB\t1\t1\t100\t200\t0.1\nA\t2\tB\t1\t1\t300\t500\t0.2\n");
    writeFile(dir + "/foreign.ibd", "A\t1\tB\t1\t1\t100\t250\t0.15\n");
    const std::vector<std::string> common = {"--truth", "truth.ibd", "--positions", "panel.pos", "--switches",
                                             "panel.switches", "--cm-per-mb", "10000"};
    const ProgramRun found = runProgram(SCORE_ACCURACY_PATH, with(common, {"found.ibd"}), dir);
    ASSERT_EQ(found.status, 0) << found.err;
    // Two lines give two pieces and one merged segment of 400 bp. All of it lies within the long
    // true segment, so cover and precision are both 400 / 400.
    EXPECT_EQ(found.out,
              "{\"file\": \"found.ibd\", \"lines\": 2, \"pieces\": 2, \"segments\": 1, \"reported_bp\": 400, "
              "\"T4\": 1, \"rec4\": 1.000000, \"T3\": 1, \"rec3\": 1.000000, \"cov2\": 1.000000, "
              "\"prec2\": 1.000000, \"prec0.5\": 1.000000}\n");
    const ProgramRun foreign = runProgram(SCORE_ACCURACY_PATH, with(common, {"foreign.ibd"}), dir);
    EXPECT_EQ(foreign.status, 1);
    // The line ends at 250, between the records at 200 and 300. Such a line stops the run with its
    // file and line number and is not scored.
    EXPECT_EQ(foreign.err, "score_accuracy: foreign.ibd:1: the segment's ends are not both records of panel.pos\n");
}

}  // namespace
