// corvan-ibd --sort against its own unsorted output, sorted by a plain
// model (each chromosome's lines by start, then end, then as they came),
// on random panels of several chromosomes in every mode and both segment
// layouts, on 1 to 8 threads, and up to a faulty record; its BGZF output
// indexed by htslib's tabix, which refuses the unsorted output; and lines
// that do not fit in memory.
#include <gtest/gtest.h>
#include <htslib/tbx.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

const std::string kIbd = CORVAN_IBD_PATH;

struct Line {
    std::string chrom;
    long start;
    long end;
    std::string text;
};

std::string column(const std::string& line, int n) {
    std::size_t begin = 0;
    for (int i = 0; i < n; ++i) begin = line.find('\t', begin) + 1;
    return line.substr(begin, line.find_first_of("\t\n", begin) - begin);
}

// The model: headerLines first, then each run of lines of one chromosome
// stably sorted by start and end.
std::string sortedByModel(const std::string& text, int headerLines) {
    std::string sorted;
    std::vector<Line> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin) + 1;
        const std::string line = text.substr(begin, end - begin);
        begin = end;
        if (headerLines > 0) {
            sorted += line;
            --headerLines;
            continue;
        }
        lines.push_back(
            {column(line, 4), std::stol(column(line, 5)), std::stol(column(line, 6)), line});
    }
    for (auto first = lines.begin(); first != lines.end();) {
        const auto last = std::find_if(first, lines.end(),
                                       [&](const Line& l) { return l.chrom != first->chrom; });
        std::stable_sort(first, last, [](const Line& x, const Line& y) {
            return x.start < y.start || (x.start == y.start && x.end < y.end);
        });
        for (auto l = first; l != last; ++l) sorted += l->text;
        first = last;
    }
    return sorted;
}

// What tabix -s5 -b6 -e7 (-S1 for the table layout's header) says of a
// BGZF file: 0 when it indexes it.
int tabixIndex(const std::string& path, int headerLines) {
    tbx_conf_t conf = tbx_conf_bed;
    conf.sc = 5;
    conf.bc = 6;
    conf.ec = 7;
    conf.preset = TBX_GENERIC;
    conf.line_skip = headerLines;
    return tbx_index_build(path.c_str(), 0, &conf);
}

TEST(Sort, GivesTheUnsortedLinesSortedOnEveryThreadCount) {
    Random random(31);
    const std::string dir = makeTempDir();
    PanelShape shape;
    shape.maxSamples = 8;
    shape.maxChromosomes = 4;
    shape.maxRecords = 60;
    shape.alwaysMap = true;
    const std::vector<std::vector<std::string>> modes = {
        {"--min-sites", "2"},
        {"--min-bp", "30"},
        {"--set-maximal"},
        {"--map", "panel.map", "--min-cm", "0.1"},
        {"--tolerant", "--map", "panel.map", "--min-mac", "1", "--min-seed", "0.0001",
         "--min-markers", "2", "--min-output", "0.0001"},
    };
    for (int trial = 0; trial < 30; ++trial) {
        const VcfCase c = randomVcfCase(random, shape);
        writeFile(dir + "/panel.vcf", vcfText(random, c));
        writeFile(dir + "/panel.map", mapText(c));
        const bool table = random.coin();
        const std::vector<std::string> args =
            with({"-i", "panel.vcf", "--hbd", "hbd.txt", "--format", table ? "table" : "ibd"},
                 modes[static_cast<std::size_t>(trial) % modes.size()]);
        const ProgramRun unsorted = runProgram(kIbd, args, dir);
        ASSERT_EQ(unsorted.status, 0) << unsorted.err;
        const std::string expected = sortedByModel(unsorted.out, table ? 1 : 0);
        const std::string expectedHbd = sortedByModel(readFile(dir + "/hbd.txt"), table ? 1 : 0);
        for (int t = 1; t <= 8; t += random.between(1, 3)) {
            const std::string sites = std::to_string(random.between(1, shape.maxRecords));
            const ProgramRun run = runProgram(
                kIbd,
                with(args, {"--sort", "--threads", std::to_string(t), "--range-sites", sites}),
                dir);
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_EQ(run.out, expected) << "trial " << trial << ", " << t << " threads";
            ASSERT_EQ(readFile(dir + "/hbd.txt"), expectedHbd)
                << "trial " << trial << ", " << t << " threads";
        }
    }
}

// A faulty record in the last chromosome: standard output holds the lines
// of the chromosomes before it, sorted.
TEST(Sort, AFaultyRecordLeavesTheChromosomesBeforeItSorted) {
    Random random(37);
    const std::string dir = makeTempDir();
    PanelShape shape;
    shape.maxChromosomes = 4;
    shape.maxRecords = 60;
    for (int trial = 0; trial < 10; ++trial) {
        const VcfCase c = randomVcfCase(random, shape);
        std::string vcf = vcfText(random, c);
        const std::size_t lastLine = vcf.rfind('\n', vcf.size() - 2) + 1;
        const std::string last = vcf.substr(lastLine);
        const std::string chrom = column(last, 0);
        vcf += chrom + "\t" + column(last, 1) + "\t.\tA\tC\t.\t.\t.\tGT\t0|9\n";
        writeFile(dir + "/panel.vcf", vcf);
        const std::vector<std::string> args = {"-i", "panel.vcf", "--min-sites", "2"};
        const ProgramRun unsorted = runProgram(kIbd, args, dir);
        ASSERT_EQ(unsorted.status, 1) << unsorted.err;
        std::string before;
        for (std::size_t begin = 0; begin < unsorted.out.size();) {
            const std::size_t end = unsorted.out.find('\n', begin) + 1;
            const std::string line = unsorted.out.substr(begin, end - begin);
            if (column(line, 4) != chrom) before += line;
            begin = end;
        }
        for (const char* threads : {"1", "3"}) {
            const ProgramRun run =
                runProgram(kIbd, with(args, {"--sort", "--threads", threads}), dir);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, unsorted.err);
            EXPECT_EQ(run.out, sortedByModel(before, 0))
                << "trial " << trial << ", " << threads << " threads";
        }
    }
}

TEST(Sort, TabixIndexesTheBgzfOutput) {
    const std::string dir = makeTempDir();
    const std::string panel = std::string(CORVAN_EXAMPLES) + "/macs-m200-t4-200sites.macs";
    for (const char* layout : {"ibd", "table"}) {
        const int header = std::string(layout) == "table" ? 1 : 0;
        const std::vector<std::string> args = {"-i",       panel,  "--min-sites", "3",
                                               "--format", layout, "-o"};
        ASSERT_EQ(runProgram(kIbd, with(args, {"unsorted.gz"}), dir).status, 0);
        ASSERT_EQ(
            runProgram(kIbd, with(args, {"sorted.gz", "--sort", "--threads", "3"}), dir).status, 0);
        EXPECT_NE(tabixIndex(dir + "/unsorted.gz", header), 0) << layout;
        EXPECT_EQ(tabixIndex(dir + "/sorted.gz", header), 0) << layout;
    }
}

// Under AddressSanitizer and ThreadSanitizer a limit on virtual memory
// leaves no room to start.
#if !defined(CORVAN_SANITIZE) && !defined(CORVAN_TSAN)
TEST(Sort, LinesThatDoNotFitEndTheRunWithAMessage) {
    const std::string dir = makeTempDir();
    // 600,000 lines, 19 MB of text.
    const std::string args = " -i " + std::string(CORVAN_EXAMPLES) +
                             "/macs-m200-t4-200sites.macs --min-sites 1 -o out.ibd";
    auto limited = [&](long kb, const std::string& arguments) {
        return runShell("ulimit -v " + std::to_string(kb) + "; exec " + kIbd + arguments, dir);
    };
    // The least limit, in steps of 5%, at which the run without --sort
    // passes.
    long kb = 4000;
    while (limited(kb, args).status != 0) {
        kb += kb / 20;
        ASSERT_LT(kb, 3000000) << "no limit lets the run pass";
    }
    std::remove((dir + "/out.ibd").c_str());
    const ProgramRun run = limited(kb, args + " --sort");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "corvan-ibd: out of memory: --sort holds the lines of a whole chromosome: run "
              "without --sort, or raise the limit on virtual memory (ulimit -v)\n");
    EXPECT_NE(access((dir + "/out.ibd").c_str(), F_OK), 0) << "a failed run's output is left";
}
#endif

}  // namespace
