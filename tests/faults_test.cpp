// corvan under faults and extreme inputs, black-box: a clear message and the
// right exit status, nothing lost without a word, memory that follows the
// content.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using namespace corvan::testing;

const std::string kCorvan = CORVAN_PATH;

std::string examplePanel() { return readFile(CORVAN_EXAMPLES "/macs-m20.macs"); }

// Writes count copies of line to path, fast.
void writeRepeated(const std::string& path, const std::string& head, const std::string& line,
                   long long count, const std::string& tail) {
    std::ofstream file(path, std::ios::binary);
    file << head;
    std::string block;
    for (int i = 0; i < 4096; ++i) block += line;
    for (long long i = 0; i < count / 4096; ++i) file << block;
    for (long long i = 0; i < count % 4096; ++i) file << line;
    file << tail;
}

#ifndef CORVAN_SANITIZE
// Peak memory of a run, where the sanitizers do not blow it up.
#define EXPECT_PEAK_BELOW_MB(run, mb) EXPECT_LT((run).peakKB, (mb)*1024L)
#else
#define EXPECT_PEAK_BELOW_MB(run, mb)
#endif

TEST(Faults, ClosedPipeEndsQuietly) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", examplePanel());
    for (const std::string trap : {"", "trap '' PIPE; "}) {
        // The group's output goes into head, which leaves after one line.
        const ProgramRun run = runShell(trap + "{ " + kCorvan +
                                            " -i panel.macs -l 1 2> err; echo $? > status; } | "
                                            "head -n 1",
                                        dir);
        EXPECT_EQ(run.out, "MATCH\t0\t2\t0\t0\n") << trap;
        EXPECT_EQ(readFile(dir + "/err"), "") << trap;
        EXPECT_EQ(readFile(dir + "/status"), "141\n") << trap;
    }
}

// The open file outlives its name: corvan reads all of it.
TEST(Faults, InputRemovedWhileOpen) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", examplePanel());
    const ProgramRun whole = runProgram(kCorvan, {"-s", "-i", "panel.macs"}, dir);
    const ProgramRun removed =
        runShell("{ rm panel.macs; " + kCorvan + " -s -i /dev/fd/3; } 3< panel.macs", dir);
    EXPECT_CLEAN(removed, whole.out);
}

// Counts the occurrences of part in text.
long long countOf(const std::string& text, const std::string& part) {
    long long count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The file is cut, inside a line, while corvan reads it. The reader of
// corvan's output (dd) takes one byte of its first write and only then cuts
// the file: corvan has opened the file and read its start by then, and
// cannot have read near the cut, 4 MiB in, since it runs no more than its
// buffers ahead of the output that nobody takes. It must print what it
// prints for the bytes before the cut, a beginning of the whole output, and
// warn about the cut line and the missing sites.
TEST(Faults, InputTruncatedWhileBeingRead) {
    const std::string dir = makeTempDir();
    const std::string panel = examplePanel();
    const std::string header = panel.substr(0, panel.find("SITE:"));
    const std::string sites = panel.substr(header.size(), panel.find("TOTAL") - header.size());
    writeRepeated(dir + "/panel.macs", header, sites, 200, "");
    const std::string whole = readFile(dir + "/panel.macs");
    const std::size_t lineEnd = whole.find('\n', std::size_t(4) << 20);
    ASSERT_NE(lineEnd, std::string::npos);
    const std::size_t cut = lineEnd + 10;
    const std::string N = std::to_string(343 * 200);
    const std::vector<std::string> args = {"-i", "panel.macs", "-n", N, "-l", "1"};

    const ProgramRun wholeRun = runProgram(kCorvan, args, dir);
    ASSERT_EQ(wholeRun.status, 0);
    const std::string copyDir = makeTempDir();
    writeFile(copyDir + "/panel.macs", whole.substr(0, cut));
    const ProgramRun copyRun = runProgram(kCorvan, args, copyDir);

    runShell("{ " + kCorvan + " -i panel.macs -n " + N +
                 " -l 1 2> err; echo $? > status; } | { dd bs=1 count=1 of=out 2> /dev/null; "
                 "truncate -s " + std::to_string(cut) + " panel.macs; cat >> out; }",
             dir);
    const std::string out = readFile(dir + "/out");
    EXPECT_EQ(readFile(dir + "/status"), "0\n");
    EXPECT_TRUE(out == copyRun.out) << "not the output for the bytes before the cut";
    EXPECT_LT(out.size(), wholeRun.out.size());
    EXPECT_EQ(wholeRun.out.compare(0, out.size(), out), 0) << "not a beginning of the whole output";
    const std::string before = whole.substr(0, lineEnd + 1);
    EXPECT_EQ(readFile(dir + "/err"),
              "corvan: warning: the last line of panel.macs (line " +
                  std::to_string(countOf(before, "\n") + 1) +
                  ") has no line feed and was not read: is the file complete?\n"
                  "corvan: warning: panel.macs holds " + std::to_string(countOf(before, "SITE:")) +
                  " sites, fewer than the " + N +
                  " of -n: matches that reach the end of the input were not reported\n");
}

TEST(Faults, MillionHaplotypesInOneLine) {
    const std::string dir = makeTempDir();
    const std::string field(1000000, '0');
    std::string text = "COMMAND:\tmacs 1000000 1\n";
    for (int k = 0; k < 3; ++k)
        text += "SITE:\t" + std::to_string(k) + "\t0.5\t0.5\t" + field + "\n";
    const std::string closing = "TOTAL_SAMPLES:\t1000000\nTOTAL_SITES:\t3\n";
    writeFile(dir + "/panel.macs", text + closing);
    const ProgramRun run = runProgram(kCorvan, {"-i", "panel.macs", "-l", "5"}, dir);
    EXPECT_CLEAN(run, "");
    EXPECT_PEAK_BELOW_MB(run, 120);

    writeFile(dir + "/longer.macs", text + "SITE:\t3\t0.5\t0.5\t" + field + "1\n");
    const ProgramRun longer = runProgram(kCorvan, {"-s", "-i", "longer.macs"}, dir);
    EXPECT_EQ(longer.err,
              "corvan: longer.macs:5: the haplotype field has 1000001 characters, but the first "
              "site has 1000000\n");
    EXPECT_EQ(longer.status, 1);
}

// A line of 100 MB without a line feed is streamed through, not held. With
// -n given it is dropped with a warning; without, a site line cut short is
// an error after the lines of the sites before it.
TEST(Faults, HundredMegabyteLineWithoutLineFeed) {
    const std::string dir = makeTempDir();
    const std::string sites = "SITE:\t0\t0.1\t0.5\t00011\nSITE:\t1\t0.2\t0.5\t00111\n";
    const std::string cutWarning =
        "corvan: warning: the last line of panel.macs (line 3) has no line feed and was not read: "
        "is the file complete?\n";
    // Site 1 is the last one, so every pair of a block prints.
    const std::string lastSiteOut =
        "MATCH\t0\t1\t0\t1\nMATCH\t0\t2\t0\t0\nMATCH\t1\t2\t0\t0\nMATCH\t3\t4\t0\t1\n";
    // Site 1 is not known to be the last, so only the pairs that differ there.
    const std::string innerSiteOut = "MATCH\t0\t2\t0\t0\nMATCH\t1\t2\t0\t0\n";
    const struct {
        std::string start;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {"x\t", {"-m", "5"}, lastSiteOut, cutWarning, 0},
        {"SITE:\t2\t0.3\t0.5\t", {"-m", "5", "-n", "2"}, lastSiteOut, cutWarning, 0},
        {"SITE:\t2\t0.3\t0.5\t", {"-m", "5"}, innerSiteOut,
         "corvan: panel.macs:3: the input ends inside this site line, before its line feed: the "
         "file is cut short (with -n, corvan reads the sites before it)\n",
         1},
    };
    for (const auto& c : cases) {
        writeRepeated(dir + "/panel.macs", sites + c.start, "0123456789", 10000000, "");
        std::vector<std::string> args = {"-i", "panel.macs", "-l", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(kCorvan, args, dir);
        EXPECT_EQ(run.out, c.out) << c.start;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        EXPECT_PEAK_BELOW_MB(run, 40);
    }
}

TEST(Faults, TenMillionLinesBeforeTheFirstSite) {
    const std::string dir = makeTempDir();
    const std::string panel = examplePanel();
    writeFile(dir + "/plain.macs", panel);
    writeRepeated(dir + "/panel.macs", "", "x\n", 10000000, panel);
    const ProgramRun plain = runProgram(kCorvan, {"-s", "-i", "plain.macs"}, dir);
    const ProgramRun run = runProgram(kCorvan, {"-s", "-i", "panel.macs"}, dir);
    EXPECT_CLEAN(run, plain.out);
    EXPECT_PEAK_BELOW_MB(run, 40);
}

}  // namespace
