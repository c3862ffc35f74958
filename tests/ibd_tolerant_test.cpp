// corvan-ibd --tolerant, black-box: against the plain model of the mode on
// random small panels with errors, gaps and maps; and with extension off,
// equal to the exact mode. Its command line has rows in ibd_cli_test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plain_tolerant.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;
using corvan_model::PlainSegment;
using corvan_model::PlainTolerance;

const std::string kExamples = CORVAN_EXAMPLES;

std::string decimal(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// Random settings, each given or left at its default, and the options that
// say them.
PlainTolerance randomTolerance(Random& random, std::vector<std::string>& options) {
    PlainTolerance t;
    t.minMac = random.between(0, 3);
    t.minSeed = random.between(1, 40) / 10.0;
    t.minMarkers = random.between(0, 8);
    options = {"--tolerant", "--min-mac", std::to_string(t.minMac), "--min-seed",
               decimal(t.minSeed), "--min-markers", std::to_string(t.minMarkers)};
    t.minExtend = t.minSeed < 1 ? t.minSeed : 1;
    if (random.between(0, 2) > 0) {
        t.minExtend = random.between(0, static_cast<int>(t.minSeed * 10)) / 10.0;
        options.insert(options.end(), {"--min-extend", decimal(t.minExtend)});
    }
    if (random.between(0, 3) > 0) {
        t.maxGap = random.between(-1, 60);
        options.insert(options.end(), {"--max-gap", std::to_string(t.maxGap)});
    }
    if (random.between(0, 2) > 0) {
        t.minOutput = random.between(0, 80) / 10.0;
        options.insert(options.end(), {"--min-output", decimal(t.minOutput)});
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

std::string shown(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

TEST(Tolerant, VcfAndBcfGiveTheModelsSegments) {
    Random random(20261222);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 400; ++round) {
        const VcfCase c = randomVcfCase(random, kErrorPanel);
        std::vector<std::string> options;
        const PlainTolerance t = randomTolerance(random, options);
        options.insert(options.begin(), {"--map", "panel.map"});
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainTolerantSegments(chrom.panel, t));
        }
        ASSERT_EQ(vcfAndBcfDifferences(CORVAN_IBD_PATH, dir, random, c, options, segments), "")
            << "round " << round;
    }
}

// With every record a marker and no extension, the tolerant mode writes the
// exact segments of at least min-seed cM and min-markers sites, with the
// same site indices.
TEST(Tolerant, WithoutExtensionGivesTheExactSegments) {
    Random random(20261223);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 150; ++round) {
        const VcfCase c = randomVcfCase(random, kErrorPanel);
        writeFile(dir + "/panel.vcf", vcfText(random, c));
        writeFile(dir + "/panel.map", mapText(c));
        const std::string seed = decimal(random.between(1, 40) / 10.0);
        const std::string markers = std::to_string(random.between(0, 8));
        const std::vector<std::string> common = {"-i", "panel.vcf", "--map", "panel.map",
                                                 "--format", "table", "--hbd", "out.hbd"};
        std::vector<std::string> exact = common;
        exact.insert(exact.end(), {"--min-cm", seed, "--min-sites", markers});
        std::vector<std::string> tolerant = common;
        tolerant.insert(tolerant.end(), {"--tolerant", "--max-gap", "-1", "--min-mac", "0",
                                         "--min-seed", seed, "--min-markers", markers,
                                         "--min-output", "0"});
        removeOutputs(dir);
        const ProgramRun expected = runProgram(CORVAN_IBD_PATH, exact, dir);
        ASSERT_EQ(expected.status, 0) << expected.err;
        const std::string expectedHbd = readFile(dir + "/out.hbd");
        removeOutputs(dir);
        const ProgramRun run = runProgram(CORVAN_IBD_PATH, tolerant, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(sortedLines(run.out), sortedLines(expected.out)) << "round " << round << shown(tolerant);
        ASSERT_EQ(sortedLines(readFile(dir + "/out.hbd")), sortedLines(expectedHbd));
    }
}

}  // namespace
