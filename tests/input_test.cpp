// Where the panel comes from and what corvan takes from it, black-box:
// dimensions inferred from the input, gzip, standard input, progress.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "gzip_text.h"
#include "random_panel.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

// The panel as gzip members, one per piece of text. Level 0 stores the text
// as it is, so that changing a byte of it changes only the data, which then
// only the checksum can tell.
std::string gzipped(const std::vector<std::string>& pieces, int level = 6) {
    std::string out;
    for (const std::string& piece : pieces) out += deflated(piece, level, 16 + MAX_WBITS);
    return out;
}

std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The data per block that bgzip writes.
constexpr std::size_t kBgzipBlockData = 0xff00;

// text as bgzip writes it: blocks of kBgzipBlockData bytes, each a gzip
// member whose header gives its compressed size less one (BSIZE, in the BC
// subfield of the extra field), then an empty block.
std::string bgzipBlock(const std::string& data, int level) {
    const std::string body = deflated(data, level, -MAX_WBITS);
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16) +
           littleEndian(static_cast<std::uint32_t>(18 + body.size() + 8 - 1), 2) + body +
           littleEndian(static_cast<std::uint32_t>(crc), 4) +
           littleEndian(static_cast<std::uint32_t>(data.size()), 4);
}

std::string bgzipped(const std::string& text, int level = 6) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += kBgzipBlockData) {
        out += bgzipBlock(text.substr(at, kBgzipBlockData), level);
    }
    return out + bgzipBlock("", level);
}

// A panel of 500 random haplotypes at 2400 sites (1.3 MB, more than one read
// of corvan's), whose runs of equal alleles make many MATCH lines at -l 12.
std::string largePanel() {
    Random random(11);
    std::string text;
    for (int site = 0; site < 2400; ++site) {
        text += "SITE:\t" + std::to_string(site) + "\t0.5\t0.5\t";
        for (int h = 0; h < 500; ++h) text += static_cast<char>('0' + random.between(0, 1));
        text += '\n';
    }
    return text;
}
const std::vector<std::string> kLargeArgs = {"-i", "panel.gz", "-l", "12", "-n", "2400"};

// Swaps the alleles 0 and 1 in the haplotype field of the site line that
// holds text offset at, in packed (text stored at level 0), and returns the
// text offset where that line starts.
std::size_t damageSiteLine(const std::string& text, std::size_t at, std::string& packed) {
    const std::size_t lineStart = text.rfind('\n', at) + 1;
    const std::size_t field = text.rfind('\t', text.find('\n', at)) + 1;
    const std::size_t fieldEnd = text.find('\n', field);
    const std::size_t stored = packed.find(text.substr(field, fieldEnd - field));
    EXPECT_NE(stored, std::string::npos);
    for (std::size_t i = stored; i < stored + fieldEnd - field; ++i) packed[i] ^= 1;
    return lineStart;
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
                EXPECT_CLEAN(inferred, given.out)
                    << panel.name << ", " << mode.back() << ", left out " << leaveOut;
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
        EXPECT_CLEAN(run, expected_.out) << path;
    }
}

// Standard input that holds only the first byte at first, as a pipe can:
// the input is still told as gzip.
TEST_F(CompressedInput, ReadsAPipeThatGivesOneByteFirst) {
    writeFile(dir_ + "/panel.gz", gzipped({text_}));
    const ProgramRun run = runShell("{ head -c 1 panel.gz; sleep 0.3; tail -c +2 panel.gz; } | " +
                                        std::string(CORVAN_PATH) + " -i - -l 20",
                                    dir_);
    EXPECT_CLEAN(run, expected_.out);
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

// A member with every optional header field (an extra field that is not
// bgzip's, a file name, a comment and the header's CRC-16) is read past
// them, as one that gzip writes with the file name.
TEST_F(CompressedInput, ReadsPastOptionalHeaderFields) {
    std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\xff", 10);
    header += littleEndian(4, 2) + std::string("AB\0\0", 4) + std::string("panel.macs\0a comment\0", 21);
    const uLong headerCrc =
        crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(text_.data()), static_cast<uInt>(text_.size()));
    writeFile(dir_ + "/panel.gz", header + littleEndian(static_cast<std::uint32_t>(headerCrc), 2) +
                                      deflated(text_, 6, -MAX_WBITS) +
                                      littleEndian(static_cast<std::uint32_t>(crc), 4) +
                                      littleEndian(static_cast<std::uint32_t>(text_.size()), 4));
    const ProgramRun run = this->run("panel.gz");
    EXPECT_CLEAN(run, expected_.out);
}

// bgzip's blocks, each inflated whole, read like one stream, also where a
// block does not fit the room left in corvan's read buffer.
TEST_F(CompressedInput, ReadsBgzipBlocks) {
    const std::string large = largePanel();
    writeFile(dir_ + "/panel.macs", large);
    const ProgramRun plain =
        runProgram(CORVAN_PATH, {"-i", "panel.macs", "-l", "12", "-n", "2400"}, dir_);
    ASSERT_EQ(plain.status, 0);
    writeFile(dir_ + "/panel.gz", bgzipped(large));
    const ProgramRun run = runProgram(CORVAN_PATH, kLargeArgs, dir_);
    EXPECT_CLEAN(run, plain.out);
}

TEST_F(CompressedInput, TruncatedStreamIsAnError) {
    const std::string streams[] = {gzipped({text_}), bgzipped(text_)};
    for (const std::string& whole : streams) {
        for (const std::size_t cut : {whole.size() - 4, whole.size() / 2, std::size_t(12)}) {
            writeFile(dir_ + "/panel.gz", whole.substr(0, cut));
            const ProgramRun run = this->run("panel.gz");
            EXPECT_EQ(run.err,
                      "corvan: panel.gz: the compressed data ends early: the file is truncated\n")
                << "cut at " << cut;
            EXPECT_EQ(run.status, 1);
            // What was printed before the end is a prefix of the full output.
            EXPECT_EQ(run.out, expected_.out.substr(0, run.out.size()));
        }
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
    EXPECT_EQ(run.err.find("lines printed before"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}

// Damaged data that still inflates is found only by the checksum at the end
// of its member. A bgzip block is checked before any of its bytes are used:
// corvan prints the lines of the blocks before it, as a run on their text
// alone does, and none made from the damaged one. The damaged line lies where
// the blocks meet corvan's first read (1 MiB), so that a block checked only
// at its end would have had its first bytes used.
TEST_F(CompressedInput, DamagedBgzipBlockPrintsOnlyTheBlocksBefore) {
    const std::string large = largePanel();
    const std::size_t firstRead = std::size_t(1) << 20;
    const std::size_t block = firstRead / kBgzipBlockData;
    std::string packed = bgzipped(large, 0);
    const std::size_t lineStart =
        damageSiteLine(large, block * kBgzipBlockData + (firstRead % kBgzipBlockData) / 4, packed);
    ASSERT_GT(lineStart, block * kBgzipBlockData);
    writeFile(dir_ + "/panel.gz", packed);
    writeFile(dir_ + "/prefix.macs", large.substr(0, block * kBgzipBlockData));
    std::vector<std::string> prefixArgs = kLargeArgs;
    prefixArgs[1] = "prefix.macs";
    const ProgramRun prefix = runProgram(CORVAN_PATH, prefixArgs, dir_);
    const ProgramRun run = runProgram(CORVAN_PATH, kLargeArgs, dir_);
    EXPECT_EQ(run.err, "corvan: panel.gz: corrupt compressed data (incorrect data check)\n");
    EXPECT_EQ(run.status, 1);
    ASSERT_GT(prefix.out.size(), 0u);
    // Compared without printing the 1 MB outputs when they differ.
    EXPECT_TRUE(run.out == prefix.out)
        << run.out.size() << " bytes printed, " << prefix.out.size() << " by the run on the "
        << "blocks before; they differ from byte "
        << std::mismatch(run.out.begin(), run.out.end(), prefix.out.begin(), prefix.out.end()).first - run.out.begin();
}

// A single gzip member streams: when some of its bytes were used before its
// checksum was found wrong, the message says that the lines printed may be
// wrong; a member that fits one read is checked before it is used.
TEST_F(CompressedInput, DamagedSingleMemberSaysWhetherLinesMayBeWrong) {
    const struct {
        std::string text;
        std::string err;
        bool printed;
    } cases[] = {
        {text_, "corvan: panel.gz: corrupt compressed data (incorrect data check)\n", false},
        {largePanel(),
         "corvan: panel.gz: corrupt compressed data (incorrect data check): lines printed before "
         "may come from the damaged data\n",
         true},
    };
    for (const auto& c : cases) {
        std::string packed = gzipped({c.text}, 0);
        damageSiteLine(c.text, c.text.size() - 100, packed);
        writeFile(dir_ + "/panel.gz", packed);
        const ProgramRun run = this->run("panel.gz");
        EXPECT_EQ(run.err, c.err) << c.text.size() << " bytes";
        EXPECT_EQ(run.out.empty(), !c.printed) << c.text.size() << " bytes";
        EXPECT_EQ(run.status, 1);
    }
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
        EXPECT_CLEAN(piped, fromFile.out) << file;
    }
}

TEST(StandardInput, ErrorsNameStandardInput) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", "SITE:\t0\t0.1\t0.5\t0101\nSITE:\t1\t0.2\t0.5\t01019\n");
    const struct {
        std::string input;  // the shell's words that give corvan its standard input
        std::string err;
    } cases[] = {
        {"cat panel.macs |",
         "corvan: standard input:2: the haplotype field has 5 characters, but the first site "
         "has 4\n"},
        // A read that fails: the system's reason.
        {"< . ", "corvan: error reading standard input: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runShell(c.input + " " + CORVAN_PATH + " -i - -l 1", dir);
        EXPECT_EQ(run.err, c.err) << c.input;
        EXPECT_EQ(run.status, 1);
    }
}

// A run of more than a second, its sites trickling in through a pipe: with
// standard error on a terminal it shows its progress line and erases it;
// otherwise it writes nothing there.
const char kSlowPanel[] =
    "for k in 1 2 3 4 5 6 7 8; do head -c 70000 /dev/zero | tr '\\0' 0 | "
    "sed 's/^/SITE:\\t1\\t2\\t3\\t/'; echo; sleep 0.25; done";

std::string slowRun(const std::string& options) {
    return std::string("(") + kSlowPanel + ") | " + CORVAN_PATH + " -l 100 -i - " + options;
}

TEST(Progress, SilentWhenStandardErrorIsNoTerminal) {
    EXPECT_CLEAN(runShell(slowRun("> /dev/null"), makeTempDir()), "");
}

TEST(Progress, ShownAndErasedOnATerminal) {
    const ProgramRun run = onTerminal(slowRun("> /dev/null"), makeTempDir(), 200);
    if (run.status == 127) GTEST_SKIP() << "no script command";
    const std::vector<std::string> lines = progressLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("corvan: ", 0), 0u) << line;
        EXPECT_NE(line.find(" sites, 70000 haplotypes, "), std::string::npos) << line;
        // Some 280 kB/s, which in MB/s would be 0.
        EXPECT_TRUE(std::regex_search(line, std::regex(" at [1-9][0-9]* kB/s, 0 MATCH lines$")))
            << line;
    }
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "\r\033[K");
}

// On 80 columns the whole line ("corvan: 7 of 999999999 sites, 70000
// haplotypes, ..." is 86 characters) would wrap; what fits is shown, never
// more than 79 characters.
TEST(Progress, FitsTheTerminalWidth) {
    const std::string manySites = slowRun("-n 999999999 > /dev/null");
    const ProgramRun wide = onTerminal(manySites, makeTempDir(), 80);
    if (wide.status == 127) GTEST_SKIP() << "no script command";
    const ProgramRun narrow = onTerminal(manySites, makeTempDir(), 30);
    const std::vector<std::string> wideLines = progressLines(wide.out);
    ASSERT_FALSE(wideLines.empty()) << wide.out;
    for (const std::string& line : wideLines) {
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_EQ(line.find("haplotypes"), std::string::npos) << line;
        EXPECT_NE(line.find(" of 999999999 sites, "), std::string::npos) << line;
        EXPECT_NE(line.find(" MB read at "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 15), ", 0 MATCH lines") << line;
    }
    const std::vector<std::string> narrowLines = progressLines(narrow.out);
    ASSERT_FALSE(narrowLines.empty()) << narrow.out;
    for (const std::string& line : narrowLines) {
        EXPECT_EQ(line.size(), 29u) << line;
        EXPECT_EQ(line.rfind("corvan: ", 0), 0u) << line;
    }
}

// MATCH lines on the same terminal would be written onto the progress line.
TEST(Progress, SilentWhenStandardOutputIsTheSameTerminal) {
    const ProgramRun run = onTerminal(slowRun(""), makeTempDir(), 200);
    if (run.status == 127) GTEST_SKIP() << "no script command";
    EXPECT_EQ(run.status, 0);  // corvan ran, and printed no progress
    EXPECT_EQ(run.out, "");
}

}  // namespace
