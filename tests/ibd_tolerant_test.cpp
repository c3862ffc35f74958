// corvan-ibd --tolerant, black-box: against the plain model of the mode on
// random small panels with errors, gaps and maps; with extension off, equal
// to the exact mode; and its command line as one table.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "plain_tolerant.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

// The files a run writes, removed before it, so that no run passes on
// another's output.
void removeOutputs(const std::string& dir) {
    for (const char* name : {"/out.ibd", "/out.hbd"}) std::remove((dir + name).c_str());
}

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
PlainTolerance randomTolerance(std::mt19937& rng, std::vector<std::string>& options) {
    PlainTolerance t;
    t.minMac = uniform(rng, 0, 3);
    t.minSeed = uniform(rng, 1, 40) / 10.0;
    t.minMarkers = uniform(rng, 0, 8);
    options = {"--tolerant", "--min-mac", std::to_string(t.minMac), "--min-seed",
               decimal(t.minSeed), "--min-markers", std::to_string(t.minMarkers)};
    t.minExtend = t.minSeed < 1 ? t.minSeed : 1;
    if (uniform(rng, 0, 2) > 0) {
        t.minExtend = uniform(rng, 0, static_cast<int>(t.minSeed * 10)) / 10.0;
        options.insert(options.end(), {"--min-extend", decimal(t.minExtend)});
    }
    if (uniform(rng, 0, 3) > 0) {
        t.maxGap = uniform(rng, -1, 60);
        options.insert(options.end(), {"--max-gap", std::to_string(t.maxGap)});
    }
    if (uniform(rng, 0, 2) > 0) {
        t.minOutput = uniform(rng, 0, 80) / 10.0;
        options.insert(options.end(), {"--min-output", decimal(t.minOutput)});
    }
    return t;
}

// Long chromosomes copied from few founders, with now and then an allele
// drawn at random: the errors that extension crosses.
const PanelShape kErrorPanel{60, 25, 30, true};

std::string shown(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

TEST(Tolerant, VcfAndBcfGiveTheModelsSegments) {
    std::mt19937 rng(20261222);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 400; ++round) {
        const VcfCase c = randomVcfCase(rng, kErrorPanel);
        std::vector<std::string> options;
        const PlainTolerance t = randomTolerance(rng, options);
        writeFile(dir + "/panel.vcf", vcfText(rng, c));
        writeFile(dir + "/panel.map", mapText(c));
        ASSERT_TRUE(writeBcf(dir + "/panel.vcf", dir + "/panel.bcf"));
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainTolerantSegments(chrom.panel, t));
        }
        std::vector<std::string> ibd, hbd;
        ibdLines(c, segments, ibd, hbd);
        for (const char* input : {"panel.vcf", "panel.bcf"}) {
            std::vector<std::string> args = {"-i", input, "--map", "panel.map", "-o", "out.ibd",
                                             "--hbd", "out.hbd"};
            args.insert(args.end(), options.begin(), options.end());
            removeOutputs(dir);
            const ProgramRun run = runProgram(CORVAN_IBD_PATH, args, dir);
            const std::string context = "round " + std::to_string(round) + ":" + shown(args) +
                                        "\n" + readFile(dir + "/panel.vcf") +
                                        readFile(dir + "/panel.map");
            ASSERT_EQ(run.status, 0) << context << run.err;
            ASSERT_EQ(sortedLines(readFile(dir + "/out.ibd")), ibd) << context;
            ASSERT_EQ(sortedLines(readFile(dir + "/out.hbd")), hbd) << context;
        }
    }
}

// With every record a marker and no extension, the tolerant mode writes the
// exact segments of at least min-seed cM and min-markers sites, with the
// same site indices.
TEST(Tolerant, WithoutExtensionGivesTheExactSegments) {
    std::mt19937 rng(20261223);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 150; ++round) {
        const VcfCase c = randomVcfCase(rng, kErrorPanel);
        writeFile(dir + "/panel.vcf", vcfText(rng, c));
        writeFile(dir + "/panel.map", mapText(c));
        const std::string seed = decimal(uniform(rng, 1, 40) / 10.0);
        const std::string markers = std::to_string(uniform(rng, 0, 8));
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

struct CommandCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

const std::string kVcf = kExamples + "/tolerant-example.vcf";
const std::string kMap = kExamples + "/tolerant-example.map";

const CommandCase kCommands[] = {
    // The worked example of the README: one error splits the exact segment
    // of A:1 and B:1; the monomorphic record at 500 is no marker.
    {{"-i", kVcf, "--map", kMap, "--tolerant", "--min-mac", "1", "--min-seed", "3",
      "--min-markers", "4", "--max-gap", "0", "--min-output", "5"},
     "A\t1\tB\t1\t1\t100\t1000\t9.000\n", "", 0},
    {{"-i", kVcf, "--map", kMap, "--tolerant", "--min-mac", "1", "--min-seed", "3",
      "--min-markers", "4", "--max-gap", "-1", "--min-output", "0", "--format", "match"},
     "MATCH\t0\t2\t0\t3\nMATCH\t0\t2\t5\t8\n", "", 0},
    // Under the default min-mac of 2, the records at 100, 700 and 800 are
    // the only markers; the site indices count them.
    {{"-i", kVcf, "--map", kMap, "--tolerant", "--min-seed", "0.5", "--min-markers", "1",
      "--max-gap", "-1", "--min-output", "0", "--format", "match"},
     "MATCH\t0\t2\t0\t2\nMATCH\t1\t3\t0\t2\n", "", 0},
    {{"-i", kVcf, "--min-seed", "2"}, "", "corvan-ibd: --min-seed needs --tolerant\n", 1},
    {{"-i", kVcf, "--max-gap", "5"}, "", "corvan-ibd: --max-gap needs --tolerant\n", 1},
    {{"-i", kVcf, "--tolerant", "--set-maximal"},
     "",
     "corvan-ibd: --tolerant and --set-maximal are different modes: give one of them\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-sites", "3"},
     "",
     "corvan-ibd: --min-sites is for exact segments: with --tolerant give --min-seed, "
     "--min-markers, --min-extend and --min-output\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-seed", "0"},
     "",
     "corvan-ibd: --min-seed needs a length in cM above 0, not '0'\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-seed", "2cM"},
     "",
     "corvan-ibd: --min-seed needs a length in cM from 0 to 10^12, not '2cM'\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-extend", "3"},
     "",
     "corvan-ibd: --min-extend 3 is longer than --min-seed 2 (the default): an extension "
     "needs at most a seed's length\n",
     1},
    {{"-i", kVcf, "--tolerant", "--max-gap", "-2"},
     "",
     "corvan-ibd: --max-gap needs a gap in bp (-1: no extension) from -1 to 2147483647, not "
     "'-2'\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-mac", "-1"},
     "",
     "corvan-ibd: --min-mac needs an allele count from 0 to 2147483647, not '-1'\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-markers", "1e3"},
     "",
     "corvan-ibd: --min-markers needs a number of markers from 0 to 2147483647, not '1e3'\n",
     1},
    {{"-i", kVcf, "--tolerant", "--min-output", "-1"},
     "",
     "corvan-ibd: --min-output needs a length in cM from 0 to 10^12, not '-1'\n",
     1},
};

TEST(Tolerant, CommandLines) {
    const std::string dir = makeTempDir();
    for (const CommandCase& c : kCommands) {
        const ProgramRun run = runProgram(CORVAN_IBD_PATH, c.args, dir);
        EXPECT_EQ(run.out, c.out) << shown(c.args);
        EXPECT_EQ(run.err, c.err) << shown(c.args);
        EXPECT_EQ(run.status, c.status) << shown(c.args);
    }
}

}  // namespace
