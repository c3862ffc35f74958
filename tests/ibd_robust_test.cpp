// corvan-ibd --robust, black-box: against the plain model of the mode on
// random small panels with errors, and hand-made panels for the edges of
// each of its rules. Its command line has rows in ibd_cli_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plain_robust.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;
using corvan_model::PlainRobustness;
using corvan_model::PlainSegment;
using corvan_model::PlainThresholds;

std::string decimal(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// Random settings and thresholds, each given or left at its default, and
// the options that say them.
PlainRobustness randomRobustness(Random& random, PlainThresholds& t,
                                 std::vector<std::string>& options) {
    PlainRobustness r;
    options = {"--robust", "--map", "panel.map"};
    if (random.between(0, 3) > 0) {
        r.minMac = random.between(0, 3);
        options.insert(options.end(), {"--min-mac", std::to_string(r.minMac)});
    }
    r.smoothing.context = random.between(0, 4);
    r.smoothing.support = random.between(1, 3);
    options.insert(options.end(), {"--smooth", std::to_string(r.smoothing.context),
                                   "--smooth-support", std::to_string(r.smoothing.support)});
    t.minCM = random.between(0, 60) / 10.0;
    options.insert(options.end(), {"--min-cm", decimal(t.minCM)});
    if (random.oneIn(3)) {
        t.minSites = random.between(0, 12);
        options.insert(options.end(), {"--min-sites", std::to_string(t.minSites)});
    }
    if (random.oneIn(4)) {
        t.minBp = random.between(0, 300);
        options.insert(options.end(), {"--min-bp", std::to_string(t.minBp)});
    }
    return r;
}

// Long chromosomes of up to twelve samples copied from few founders, with
// now and then an allele drawn at random: the errors that the mode is for.
PanelShape errorPanels() {
    PanelShape shape;
    shape.maxSamples = 8;
    shape.maxRecords = 60;
    shape.switchEvery = 40;
    shape.mutateEvery = 30;
    shape.alwaysMap = true;
    return shape;
}
const PanelShape kErrorPanel = errorPanels();

TEST(Robust, VcfAndBcfGiveTheModelsSegments) {
    Random random(20270105);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 400; ++round) {
        const VcfCase c = randomVcfCase(random, kErrorPanel);
        PlainThresholds t;
        std::vector<std::string> options;
        const PlainRobustness r = randomRobustness(random, t, options);
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainRobustSegments(chrom.panel, r, t));
        }
        ASSERT_EQ(vcfAndBcfDifferences(CORVAN_IBD_PATH, dir, random, c, options, segments), "")
            << "round " << round;
    }
}

// A panel of haploid samples h0, h1, ... given as one text per record, a
// haplotype's allele per character, at positions 100, 200, ...; the map
// gives 1 cM per 100 bp.
std::string haploidVcf(const std::vector<std::string>& records) {
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (std::size_t h = 0; h < records[0].size(); ++h) vcf += "\th" + std::to_string(h);
    vcf += "\n";
    for (std::size_t k = 0; k < records.size(); ++k) {
        const char highest = *std::max_element(records[k].begin(), records[k].end());
        std::string alt = "C";
        for (char a = '2'; a <= highest; ++a) alt += ",C" + std::string(static_cast<std::size_t>(a - '0'), 'G');
        vcf += "1\t" + std::to_string(100 * (k + 1)) + "\t.\tA\t" + alt + "\t.\tPASS\t.\tGT";
        for (const char allele : records[k]) vcf += std::string("\t") + allele;
        vcf += "\n";
    }
    return vcf;
}

struct PanelCase {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> options;
    std::string expected;  // the .ibd lines
};

// Three haplotypes alike but for h2's allele at 500, two others apart.
const std::vector<std::string> kOneError = {"00011", "11100", "00001", "11110", "00100",
                                            "11101", "00011", "11100", "00010"};
// The same with h1 wrong at 500 as well.
const std::vector<std::string> kTwoErrors = {"00011", "11100", "00001", "11110", "01100",
                                             "11101", "00011", "11100", "00010"};
// The error at 500 takes a third allele.
const std::vector<std::string> kThirdAllele = {"00011", "11100", "00001", "11110", "00200",
                                               "11101", "00011", "11100", "00010"};

const char kTrioWhole[] =
    "h0\t1\th1\t1\t1\t100\t900\t8.000\n"
    "h0\t1\th2\t1\t1\t100\t900\t8.000\n"
    "h1\t1\th2\t1\t1\t100\t900\t8.000\n";
const char kTrioBroken[] =
    "h0\t1\th1\t1\t1\t100\t900\t8.000\n";

const PanelCase kSmoothingCases[] = {
    {"an allele that its neighbours contradict on both sides is read as theirs", kOneError,
     {"--smooth", "2"}, kTrioWhole},
    {"no smoothing", kOneError, {"--smooth", "0"}, kTrioBroken},
    {"fewer neighbours than the support asked for", kOneError,
     {"--smooth", "2", "--smooth-support", "3"}, kTrioBroken},
    {"a site closer to the first marker than the context", kOneError, {"--smooth", "5"}, kTrioBroken},
    {"the context reaches the first marker", kOneError, {"--smooth", "4"}, kTrioWhole},
    {"two neighbours against one: the one takes their allele", kTwoErrors, {"--smooth", "2"},
     kTrioWhole},
    {"a third allele is read as the neighbours' allele", kThirdAllele, {"--smooth", "2"},
     kTrioWhole},
};

TEST(Robust, SmoothingAtItsEdges) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.map", "1\t.\t0\t100\n1\t.\t8\t900\n");
    for (const PanelCase& c : kSmoothingCases) {
        writeFile(dir + "/panel.vcf", haploidVcf(c.records));
        const ProgramRun run = runProgram(
            CORVAN_IBD_PATH,
            with({"-i", "panel.vcf", "--map", "panel.map", "--robust", "--min-mac", "0", "--min-cm", "8"},
                 c.options),
            dir);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(sortedLines(run.out), sortedLines(c.expected)) << c.name;
    }
}

}  // namespace
