// Where the panel comes from and what corvan takes from it, black-box:
// dimensions inferred from the input, gzip, standard input, progress.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "random_panel.h"
#include "run_program.h"

namespace {

// The panel as gzip members, one per piece of text.
std::string gzipped(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) {
        z_stream zip{};
        deflateInit2(&zip, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::string member(deflateBound(&zip, piece.size()), '\0');
        zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zip.avail_in = static_cast<uInt>(piece.size());
        zip.next_out = reinterpret_cast<Bytef*>(member.data());
        zip.avail_out = static_cast<uInt>(member.size());
        deflate(&zip, Z_FINISH);
        member.resize(zip.total_out);
        deflateEnd(&zip);
        out += member;
    }
    return out;
}

// One more than the largest allele code in the panel's site lines.
int alleleCount(const std::string& panel) {
    int largest = 0;
    std::size_t line = 0;
    while (line < panel.size()) {
        std::size_t end = panel.find('\n', line);
        if (end == std::string::npos) break;
        if (panel.compare(line, 6, "SITE:\t") == 0) {
            std::size_t field = line;
            for (int tab = 0; tab < 4; ++tab) field = panel.find('\t', field) + 1;
            const std::size_t fieldEnd = std::min(panel.find('\t', field), end);
            for (std::size_t i = field; i < fieldEnd; ++i)
                largest = std::max(largest, panel[i] - '0');
        }
        line = end + 1;
    }
    return largest + 1;
}

struct Panel {
    std::string name;
    std::string text;
    int t, M, N;
};

std::vector<Panel> panelsToInfer() {
    std::vector<Panel> panels = {
        {"macs-m20", readFile(CORVAN_EXAMPLES "/macs-m20.macs"), 2, 20, 343},
        {"macs-m200-t4", readFile(CORVAN_EXAMPLES "/macs-m200-t4-200sites.macs"), 4, 200, 200},
    };
    Random random(5);
    PanelShape shape;
    shape.oddLines = false;  // fields of one length, so that M can be inferred
    for (int i = 0; i < 20; ++i) {
        const RandomPanel panel = randomPanel(random, shape);
        if (panel.sites == 0) continue;
        panels.push_back({"random" + std::to_string(i), panel.text, alleleCount(panel.text),
                          panel.M, panel.sites});
    }
    return panels;
}

std::vector<std::string> withDimensions(std::vector<std::string> args, const Panel& panel,
                                        int leaveOut) {
    const char* letters[] = {"-t", "-m", "-n"};
    const int values[] = {panel.t, panel.M, panel.N};
    for (int i = 0; i < 3; ++i) {
        if (leaveOut & (1 << i)) continue;
        args.push_back(letters[i]);
        args.push_back(std::to_string(values[i]));
    }
    return args;
}

// Leaving out any of -t, -m and -n changes nothing in what corvan writes.
TEST(InferredDimensions, SameOutputAsGivenOnes) {
    const std::string dir = makeTempDir();
    for (const Panel& panel : panelsToInfer()) {
        writeFile(dir + "/panel.macs", panel.text);
        const std::vector<std::vector<std::string>> modes = {{"-i", "panel.macs", "-s"},
                                                             {"-i", "panel.macs", "-l", "1"},
                                                             {"-i", "panel.macs", "-l", "3"},
                                                             {"-i", "panel.macs", "-l", "0"}};
        for (const std::vector<std::string>& mode : modes) {
            const ProgramRun given = runProgram(CORVAN_PATH, withDimensions(mode, panel, 0), dir);
            ASSERT_EQ(given.status, 0) << panel.name << given.err;
            for (int leaveOut = 1; leaveOut < 8; ++leaveOut) {
                const ProgramRun inferred =
                    runProgram(CORVAN_PATH, withDimensions(mode, panel, leaveOut), dir);
                EXPECT_EQ(inferred.out, given.out)
                    << panel.name << ", " << mode.back() << ", left out " << leaveOut;
                EXPECT_EQ(inferred.err, "");
                EXPECT_EQ(inferred.status, 0);
            }
        }
    }
}

class CompressedInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir();
        text_ = readFile(CORVAN_EXAMPLES "/macs-m20.macs");
        writeFile(dir_ + "/panel.macs", text_);
        expected_ = run("panel.macs");
        ASSERT_EQ(expected_.status, 0);
    }
    ProgramRun run(const std::string& path) {
        return runProgram(CORVAN_PATH, {"-i", path, "-l", "20"}, dir_);
    }
    std::string dir_, text_;
    ProgramRun expected_;
};

TEST_F(CompressedInput, ReadsLikeThePlainFile) {
    writeFile(dir_ + "/panel.gz", gzipped({text_}));
    // The name decides nothing: a gzip file called .macs is still inflated.
    writeFile(dir_ + "/looks-plain.macs", gzipped({text_}));
    for (const char* path : {"panel.gz", "looks-plain.macs"}) {
        const ProgramRun run = this->run(path);
        EXPECT_EQ(run.out, expected_.out) << path;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// bgzip writes many members; here one ends in the middle of a line.
TEST_F(CompressedInput, ReadsConcatenatedMembers) {
    const std::size_t third = text_.size() / 3;
    writeFile(dir_ + "/panel.gz", gzipped({text_.substr(0, third), text_.substr(third, third),
                                           text_.substr(2 * third), ""}));
    const ProgramRun run = this->run("panel.gz");
    EXPECT_EQ(run.out, expected_.out);
    EXPECT_EQ(run.status, 0);
}

TEST_F(CompressedInput, TruncatedStreamIsAnError) {
    const std::string whole = gzipped({text_});
    for (const std::size_t cut : {whole.size() - 4, whole.size() / 2}) {
        writeFile(dir_ + "/panel.gz", whole.substr(0, cut));
        const ProgramRun run = this->run("panel.gz");
        EXPECT_EQ(run.err,
                  "corvan: panel.gz: the compressed data ends early: the file is truncated\n");
        EXPECT_EQ(run.status, 1);
        // What was printed before the end is a prefix of the full output.
        EXPECT_EQ(run.out, expected_.out.substr(0, run.out.size()));
    }
}

// A read fault ends the run only after the lines of the site before it: the
// matches that end before the site that could not be read, as a run on the
// text up to there that does not take its last site for the panel's last.
TEST_F(CompressedInput, LinesBeforeAReadFaultArePrinted) {
    const std::size_t half = text_.find("\nSITE:", text_.size() / 2) + 1;
    const std::string before = text_.substr(0, half);
    const std::string after = gzipped({text_.substr(half)});
    // The second member ends inside its header, before any of its data.
    writeFile(dir_ + "/panel.gz", gzipped({before}) + after.substr(0, 8));
    writeFile(dir_ + "/before.macs", before);
    const ProgramRun expected =
        runProgram(CORVAN_PATH, {"-i", "before.macs", "-l", "20", "-n", "100000"}, dir_);
    ASSERT_NE(expected.out, "");
    const ProgramRun run = this->run("panel.gz");
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, "corvan: panel.gz: the compressed data ends early: the file is truncated\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(CompressedInput, CorruptStreamIsAnError) {
    std::string data = gzipped({text_});
    for (std::size_t i = 20; i < 40; ++i) data[i] = static_cast<char>(~data[i]);
    writeFile(dir_ + "/panel.gz", data);
    const ProgramRun run = this->run("panel.gz");
    EXPECT_EQ(run.err.rfind("corvan: panel.gz: corrupt compressed data (", 0), 0u) << run.err;
    EXPECT_EQ(run.status, 1);
}

TEST(StandardInput, ReadsPlainAndCompressedPanelsFromAPipe) {
    const std::string dir = makeTempDir();
    const std::string text = readFile(CORVAN_EXAMPLES "/macs-m20.macs");
    writeFile(dir + "/panel.macs", text);
    writeFile(dir + "/panel.gz", gzipped({text}));
    const ProgramRun fromFile = runProgram(CORVAN_PATH, {"-s", "-i", "panel.macs"}, dir);
    for (const char* file : {"panel.macs", "panel.gz"}) {
        const ProgramRun piped =
            runShell(std::string("cat ") + file + " | " + CORVAN_PATH + " -s -i -", dir);
        EXPECT_EQ(piped.out, fromFile.out) << file;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.status, 0);
    }
}

TEST(StandardInput, ErrorsNameStandardInput) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", "SITE:\t0\t0.1\t0.5\t0101\nSITE:\t1\t0.2\t0.5\t01019\n");
    const ProgramRun run =
        runShell(std::string("cat panel.macs | ") + CORVAN_PATH + " -i - -l 1", dir);
    EXPECT_EQ(run.err,
              "corvan: standard input:2: the haplotype field has 5 characters, but the first site "
              "has 4\n");
    EXPECT_EQ(run.status, 1);
}

// A run of more than a second, its sites trickling in through a pipe: with
// standard error on a terminal it shows its progress line and erases it;
// otherwise it writes nothing there.
const char kSlowPanel[] =
    "for k in 1 2 3 4 5 6 7 8; do head -c 70000 /dev/zero | tr '\\0' 0 | "
    "sed 's/^/SITE:\\t1\\t2\\t3\\t/'; echo; sleep 0.25; done";

TEST(Progress, SilentWhenStandardErrorIsNoTerminal) {
    const ProgramRun run =
        runShell(std::string("(") + kSlowPanel + ") | " + CORVAN_PATH + " -l 100 -i - > /dev/null",
                 makeTempDir());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(Progress, ShownAndErasedOnATerminal) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/slow.sh",
              std::string("(") + kSlowPanel + ") | " + CORVAN_PATH + " -l 100 -i - > /dev/null\n");
    // script gives the command a pseudo-terminal and copies what it shows.
    const ProgramRun run = runShell("script -qec 'sh slow.sh' /dev/null", dir);
    if (run.status == 127) GTEST_SKIP() << "no script command";
    EXPECT_NE(run.out.find("\rcorvan: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" sites, 70000 haplotypes, "), std::string::npos);
    EXPECT_NE(run.out.find("MATCH lines\033[K"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "\r\033[K");
}

}  // namespace
