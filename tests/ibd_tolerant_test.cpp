// corvan-ibd --tolerant, black-box: against the plain model of hap-ibd's
// seeds and extensions on random small panels with errors, gaps and maps;
// with extension off, the exact segments on hap-ibd's reading of the map;
// and one pair of haplotypes at the edge of each rule. Then inside the
// library, with the smallest window of markers: a backward extension that
// needs a marker the window no longer holds stops, is counted and said,
// and every run that says nothing gives the model's segments. Its command
// line has rows in ibd_cli_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "case_input.h"
#include "genetic_map.h"
#include "plain_tolerant.h"
#include "random_vcf_case.h"
#include "run_program.h"
#include "segment_search.h"

namespace {

using namespace corvan::testing;
using corvan_model::PlainSegment;
using corvan_model::PlainTolerance;

std::string decimal(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// A length as the program reads it, in single precision.
float asFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Random settings, each given or left at its default, and the options that
// say them.
PlainTolerance randomTolerance(Random& random, std::vector<std::string>& options) {
    PlainTolerance t;
    t.minMac = random.between(0, 3);
    const int seedTenths = random.between(1, 40);
    const std::string seed = decimal(seedTenths / 10.0);
    t.minSeed = asFloat(seed);
    t.minMarkers = random.between(0, 8);
    options = {"--tolerant", "--min-mac", std::to_string(t.minMac), "--min-seed", seed,
               "--min-markers", std::to_string(t.minMarkers)};
    t.minExtend = t.minSeed < 1 ? t.minSeed : 1;
    if (random.between(0, 2) > 0) {
        const std::string extend = decimal(random.between(1, seedTenths) / 10.0);
        t.minExtend = asFloat(extend);
        options.insert(options.end(), {"--min-extend", extend});
    }
    if (random.between(0, 3) > 0) {
        t.maxGap = random.between(-1, 60);
        options.insert(options.end(), {"--max-gap", std::to_string(t.maxGap)});
    }
    if (random.between(0, 2) > 0) {
        const std::string output = decimal(random.between(0, 80) / 10.0);
        t.minOutput = asFloat(output);
        options.insert(options.end(), {"--min-output", output});
    }
    return t;
}

// Long chromosomes copied from few founders, with now and then an allele
// drawn at random: the errors that extension crosses.
PanelShape errorPanels() {
    PanelShape shape;
    shape.maxRecords = 60;
    shape.switchEvery = 25;
    shape.mutateEvery = 30;
    shape.alwaysMap = true;
    return shape;
}
const PanelShape kErrorPanel = errorPanels();

// Chromosomes of several blocks of 64 markers, over which the forward
// extensions are resumed and the window is trimmed.
PanelShape longPanels() {
    PanelShape shape = errorPanels();
    shape.maxSamples = 4;
    shape.maxChromosomes = 2;
    shape.maxRecords = 400;
    return shape;
}
const PanelShape kLongPanel = longPanels();

// The case with the cM the tolerant mode reads: off its map, or without
// one at 1 cM per Mb, as hap-ibd reads them; and the option that gives the
// map.
VcfCase withHapIbdCM(VcfCase c, bool map, std::vector<std::string>& options) {
    for (Chromosome& chrom : c.chromosomes) {
        chrom.panel.cM = map ? corvan_model::plainHapIbdCM(chrom.map.bp, chrom.map.cM, chrom.panel.position)
                             : corvan_model::plainHapIbdCM({}, {}, chrom.panel.position);
    }
    if (map) options.insert(options.begin(), {"--map", "panel.map"});
    return c;
}

TEST(Tolerant, VcfAndBcfGiveTheModelsSegments) {
    Random random(20261222);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> options;
        const PlainTolerance t = randomTolerance(random, options);
        const PanelShape& shape = round % 8 == 7 ? kLongPanel : kErrorPanel;
        const VcfCase c = withHapIbdCM(randomVcfCase(random, shape), !random.oneIn(5), options);
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainTolerantSegments(chrom.panel, t));
        }
        ASSERT_EQ(vcfAndBcfDifferences(CORVAN_IBD_PATH, dir, random, c, options, segments), "")
            << "round " << round;
    }
}

// With every record a marker and no extension, the tolerant mode writes the
// exact segments of at least min-seed cM, min-markers sites and min-output
// cM, as the model of exact segments finds them on hap-ibd's cM.
TEST(Tolerant, WithoutExtensionGivesTheExactSegments) {
    Random random(20261223);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 150; ++round) {
        const std::string seed = decimal(random.between(1, 40) / 10.0);
        const std::string output = decimal(random.between(0, 40) / 10.0);
        const int markers = random.between(0, 8);
        std::vector<std::string> options = {"--tolerant", "--max-gap", "-1", "--min-mac", "0",
                                            "--min-seed", seed, "--min-markers", std::to_string(markers),
                                            "--min-output", output};
        const VcfCase c = withHapIbdCM(randomVcfCase(random, kErrorPanel), true, options);
        corvan_model::PlainThresholds t;
        t.minCM = std::max(asFloat(seed), asFloat(output));
        t.minSites = markers;
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainSegments(chrom.panel, t));
        }
        ASSERT_EQ(vcfAndBcfDifferences(CORVAN_IBD_PATH, dir, random, c, options, segments), "")
            << "round " << round;
    }
}

// Two haploid samples A and B, one record every 100 bp from 100 on, each a
// marker (--min-mac 0), with a map line at each: the cM of marker i is i
// times a step. A row's pattern tells, marker by marker, where A and B
// agree ('=') and differ ('x').
struct EdgeCase {
    const char* name;
    const char* pattern;
    double cMStep;
    std::vector<std::string> options;
    std::vector<std::pair<int, int>> segments;  // first and last marker, in output order
};

const std::vector<EdgeCase> kEdgeCases = {
    // A gap's mismatches count from its first: the one 300 bp on is in a
    // gap of 300 bp, and the run after it joins; in one of 299 bp it is not,
    // and the two-marker run before it is too short. The seed after the gap
    // is left to the one before it, which grows over it.
    {"mismatch_at_max_gap", "=====x==x=====", 1, {"--min-seed", "4", "--min-markers", "5",
     "--min-extend", "2", "--max-gap", "300"}, {{0, 13}}},
    {"mismatch_past_max_gap", "=====x==x=====", 1, {"--min-seed", "4", "--min-markers", "5",
     "--min-extend", "2", "--max-gap", "299"}, {{0, 4}, {9, 13}}},
    // The run after the last mismatch of the gap is tried, not the first
    // long enough: the one at 1000 is in the gap, and the run after it too
    // short.
    {"run_after_the_last_mismatch", "=====x===x=", 1, {"--min-seed", "4", "--min-markers", "5",
     "--min-extend", "2", "--max-gap", "400"}, {{0, 4}}},
    // A run of exactly min-extend cM joins; lengths are read in single
    // precision, where 2.00000001 is 2, and 2.0000003 is not.
    {"run_of_min_extend", "=====x===", 1, {"--min-seed", "4", "--min-markers", "5", "--min-extend", "2",
     "--max-gap", "0"}, {{0, 8}}},
    {"min_extend_in_single_precision", "=====x===", 1, {"--min-seed", "4", "--min-markers", "5",
     "--min-extend", "2.00000001", "--max-gap", "0"}, {{0, 8}}},
    {"run_short_of_min_extend", "=====x===", 1, {"--min-seed", "4", "--min-markers", "5",
     "--min-extend", "2.0000003", "--max-gap", "0"}, {{0, 4}}},
    // An extension needs floor(0.1 / 0.3 x 9) markers, worked out in single
    // precision: 2, not 3; with 10 markers 3.
    {"extension_markers_rounded_down", "==========x==", 0.25, {"--min-seed", "0.3", "--min-markers", "9",
     "--min-extend", "0.1", "--max-gap", "0"}, {{0, 12}}},
    {"extension_markers_one_short", "==========x==", 0.25, {"--min-seed", "0.3", "--min-markers", "10",
     "--min-extend", "0.1", "--max-gap", "0"}, {{0, 9}}},
    // Backward, a mismatch at the first marker within the gap counts into
    // the run before it, which then reaches that marker.
    {"first_marker_in_the_gap", "x==x======", 1, {"--min-seed", "5", "--min-markers", "5",
     "--min-extend", "2", "--max-gap", "300"}, {{0, 9}}},
    {"first_marker_past_the_gap", "x==x======", 1, {"--min-seed", "5", "--min-markers", "5",
     "--min-extend", "2", "--max-gap", "299"}, {{4, 9}}},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, WriteTheSegmentsOfTheRule) {
    const EdgeCase& c = GetParam();
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";
    std::string map;
    const std::string pattern = c.pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string position = std::to_string(100 * (i + 1));
        vcf += "1\t" + position + "\t.\tA\tC\t.\tPASS\t.\tGT\t0\t" + (pattern[i] == 'x' ? "1" : "0") + "\n";
        map += "1\t.\t" + decimal(c.cMStep * static_cast<double>(i)) + "\t" + position + "\n";
    }
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.vcf", vcf);
    writeFile(dir + "/panel.map", map);
    std::string expected;
    for (const auto& s : c.segments) {
        char line[128];
        std::snprintf(line, sizeof line, "A\t1\tB\t1\t1\t%d\t%d\t%.3f\n", 100 * (s.first + 1),
                      100 * (s.second + 1), c.cMStep * (s.second - s.first));
        expected += line;
    }
    const ProgramRun run = runProgram(
        CORVAN_IBD_PATH,
        with({"-i", "panel.vcf", "--map", "panel.map", "--tolerant", "--min-mac", "0", "--min-output", "0"},
             c.options),
        dir);
    EXPECT_CLEAN(run, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Edges, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return std::string(info.param.name);
                         });

// The library's sweep of c with the settings of t, read off its map when it
// has one, and a window that keeps as few markers as it may: the lines of
// both outputs, sorted, and the warnings.
struct LibraryRun {
    std::vector<std::string> ibd;
    std::vector<std::string> hbd;
    std::vector<std::string> warnings;
};

LibraryRun smallWindowRun(const VcfCase& c, const PlainTolerance& t, const std::string& dir, bool map) {
    corvan::SearchSettings settings;
    settings.tolerant = true;
    corvan::TolerantSettings& s = settings.tolerance;
    s.minMac = t.minMac;
    s.minSeedCM = t.minSeed;
    s.minMarkers = t.minMarkers;
    s.maxGapBp = t.maxGap;
    s.minExtendCM = t.minExtend;
    s.minOutputCM = t.minOutput;
    s.windowReach = 1;
    writeFile(dir + "/panel.map", mapText(c));
    const corvan::GeneticMap geneticMap(dir + "/panel.map");
    if (map) settings.map = &geneticMap;
    CaseInput input(c);
    std::stringbuf out;
    std::stringbuf hbd;
    corvan::SegmentOutputs outputs;
    outputs.out = &out;
    outputs.hbd = &hbd;
    corvan::Progress progress(false, "test", -1, "segments");
    corvan::SearchSummary summary;
    corvan::findSegments(input, settings, outputs, progress, summary);
    return {sortedLines(out.str()), sortedLines(hbd.str()), summary.warnings};
}

// Thirty runs of seven markers, too few for a seed but extensions, each
// after one mismatch, then a seed of ten markers to the end, whose backward
// extension crosses them all: two haploid samples, a record every 100 bp,
// every one a marker, 1 cM per Mb.
VcfCase chainCase() {
    VcfCase c;
    c.samples = {{"A", 1, 0}, {"B", 1, 1}};
    c.M = 2;
    Chromosome chrom;
    chrom.vcfName = chrom.mapName = "1";
    std::string pattern;
    for (int run = 0; run < 30; ++run) pattern += "=======x";
    pattern += "==========";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        chrom.panel.codes.push_back({0, pattern[i] == 'x' ? 1 : 0});
        chrom.panel.position.push_back(static_cast<int>(100 * (i + 1)));
        chrom.alleles.push_back(2);
    }
    chrom.map = {{0, 1000000}, {0, 1}};
    c.chromosomes.push_back(chrom);
    return c;
}

TEST(SmallWindow, BackwardExtensionPastItStopsAndIsCounted) {
    const VcfCase c = chainCase();
    PlainTolerance t;
    t.minMac = 0;
    t.minMarkers = 10;
    t.minSeed = 0.0005f;  // five markers
    t.minExtend = 0.0001f;
    t.maxGap = 0;
    t.minOutput = 0;
    const std::string dir = makeTempDir();
    const LibraryRun run = smallWindowRun(c, t, dir, false);
    ASSERT_EQ(run.ibd.size(), 1u);
    int start = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(run.ibd[0].c_str(), "A\t1\tB\t1\t1\t%d\t%d\t", &start, &end), 2) << run.ibd[0];
    // The model's segment starts at the first marker, at 100.
    std::vector<std::string> options;
    const VcfCase model = withHapIbdCM(c, false, options);
    EXPECT_EQ(corvan_model::plainTolerantSegments(model.chromosomes[0].panel, t)[0].start, 0);
    EXPECT_GT(start, 100);
    EXPECT_EQ(end, 25000);
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0],
              "--tolerant: seeds whose backward extension reached the first marker still held and "
              "stopped there, where hap-ibd's may go on: 1");
}

TEST(SmallWindow, RunsThatSayNothingGiveTheModelsSegments) {
    Random random(20270105);
    const std::string dir = makeTempDir();
    int quiet = 0;
    int cut = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<std::string> options;
        const PlainTolerance t = randomTolerance(random, options);
        const bool map = !random.oneIn(5);
        const VcfCase c = withHapIbdCM(randomVcfCase(random, kLongPanel), map, options);
        const LibraryRun run = smallWindowRun(c, t, dir, map);
        if (!run.warnings.empty()) {
            ++cut;
            continue;
        }
        ++quiet;
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainTolerantSegments(chrom.panel, t));
        }
        std::vector<std::string> ibd, hbd;
        ibdLines(c, segments, ibd, hbd);
        ASSERT_EQ(run.ibd, ibd) << "round " << round;
        ASSERT_EQ(run.hbd, hbd) << "round " << round;
    }
    EXPECT_GT(quiet, 0);
    EXPECT_GT(cut, 0);
}

}  // namespace
