/*
 * Runs the two static readers of PanelReader over small files and checks what they return, what
 * they print to std::cout and how they move the caller's site counter. One table of inputs drives
 * both readers, so the text field and the integer codes are held to the same expectations; a
 * second table drives the code reader alone into its exceptions. Each test opens its file in
 * binary mode, then redirects std::cout before the first read. The stream and the counter carry
 * over from call to call, so the expected calls of a case must stay in order.
 */
#include "talpin.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "run_program.h"

namespace {

using namespace corvan::testing;

static_assert(std::has_virtual_destructor_v<PanelReader>,
              "PanelReader is deleted through base pointers");

// Sends std::cout into a string for as long as it lives.
class CoutCapture {
public:
    // Relies on captured_ being declared before saved_: members are built in that order, so the
    // buffer exists when std::cout is pointed at it.
    CoutCapture() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
    // Runs before captured_ is destroyed, so std::cout is never left with a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(saved_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    // Returns what was written since the last call.
    std::string take() {
        std::string text = captured_.str();
        // Without this reset the next take() would return the earlier text again.
        captured_.str(std::string());
        return text;
    }

private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

// Writes contents to a fresh file in a directory of the test's own, removed
// when the test program ends.
std::string writeFixture(const std::string& contents) {
    static const std::string dir = makeTempDir();
    // Numbers the files panel_0.macs, panel_1.macs and so on, so no case overwrites another's.
    static int fixtures_written = 0;
    const std::string path = dir + "/panel_" + std::to_string(fixtures_written++) + ".macs";
    writeFile(path, contents);
    return path;
}

// What one reading call gives: the echo of the lines it reads (their first
// fields), the haplotype field, its codes, and the counter afterwards.
struct ExpectedCall {
    std::string first_fields_echo;
    std::string field;
    std::vector<int> codes;
    // Grows by one per site line returned, even one whose haplotype field is empty; at the end of
    // the input it stays put.
    int counter;
};

struct ReadingCase {
    std::string name;
    std::string contents;
    std::vector<ExpectedCall> calls;
};

const std::string kThreeLines =
    "HEAD\tx\n"
    "SITE:\t0\t0.1\t0.5\t0110\n"
    "SITE:\t1\t0.3\t0.2\t1201\n";

// Must follow kThreeLines, which it copies during start-up. A code is the character minus '0',
// with no range check: 'a' gives 97 - 48 = 49 and '\r' gives 13 - 48 = -35. Byte 0x80 is expected
// as -128 - 48 = -176, which takes char as signed.
const std::vector<ReadingCase> kReadingCases = {
    {"ThreeLineFile",
     kThreeLines,
     {{"HEAD\nSITE:\n", "0110", {0, 1, 1, 0}, 1},
      {"SITE:\n", "1201", {1, 2, 0, 1}, 2},
      {"", "", {}, 2},
      {"", "", {}, 2}}},
    {"LastLineWithoutLineFeedIsDropped",
     kThreeLines.substr(0, kThreeLines.size() - 1),
     {{"HEAD\nSITE:\n", "0110", {0, 1, 1, 0}, 1}, {"", "", {}, 1}, {"", "", {}, 1}}},
    {"EmptyFile", "", {{"", "", {}, 0}}},
    {"NoSiteLine", "HEAD\tx\nTAIL\n", {{"HEAD\nTAIL\n", "", {}, 0}}},
    {"LineBeginningWithTabIsNoSiteLine",
     "\tSITE:\ta\tb\tc\t22\nSITE:\ta\tb\tc\t01\n",
     {{"\nSITE:\n", "01", {0, 1}, 1}}},
    {"EmptyLineIsNoSiteLine", "\nSITE:\ta\tb\tc\t01\n", {{"\nSITE:\n", "01", {0, 1}, 1}}},
    {"LookAlikeFirstFieldsAreSkipped",
     "site:\ta\tb\tc\t22\n"
     "SITE\ta\tb\tc\t22\n"
     "SITE: \ta\tb\tc\t22\n"
     " SITE:\ta\tb\tc\t22\n"
     "SITE:x\ta\tb\tc\t22\n"
     "Site:\ta\tb\tc\t22\n"
     "SITE:\ta\tb\tc\t01\n",
     {{"site:\nSITE\nSITE: \n SITE:\nSITE:x\nSite:\nSITE:\n", "01", {0, 1}, 1}}},
    {"EmptyHaplotypeFieldBeforeSixthFieldReadsLikeTheEnd",
     "SITE:\ta\tb\tc\t\tx\nSITE:\ta\tb\tc\t01\n",
     {{"SITE:\n", "", {}, 1}, {"SITE:\n", "01", {0, 1}, 2}}},
    {"EmptyFieldsCount", "SITE:\t\t\t\t0120\n", {{"SITE:\n", "0120", {0, 1, 2, 0}, 1}}},
    {"SixthAndTrailingTabIgnored",
     "SITE:\ta\tb\tc\t0120\tmore\t\nSITE:\ta\tb\tc\t21\t\n",
     {{"SITE:\n", "0120", {0, 1, 2, 0}, 1}, {"SITE:\n", "21", {2, 1}, 2}}},
    {"NonDigitsGiveCodesUnchecked",
     "SITE:\ta\tb\tc\ta 9:\x80\xff\r\n",
     {{"SITE:\n", "a 9:\x80\xff\r", {49, -16, 9, 10, -176, -49, -35}, 1}}},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadingCase& reading_case, std::ostream* out) { *out << reading_case.name; }

class ReadingTable : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingTable, FieldReaderReturnsHaplotypeFieldsAndEchoesFirstFields) {
    std::ifstream input(writeFixture(GetParam().contents), std::ios::binary);
    PanelReader reader;
    ASSERT_EQ(reader.curr_site_num, 0);
    CoutCapture echo;
    for (const ExpectedCall& call : GetParam().calls) {
        EXPECT_EQ(PanelReader::getNextSiteMACS(input, reader.curr_site_num), call.field);
        EXPECT_EQ(reader.curr_site_num, call.counter);
        // Taken after each call, so a line echoed one call too early or too late fails.
        EXPECT_EQ(echo.take(), call.first_fields_echo);
    }
}

TEST_P(ReadingTable, CodeReaderReturnsCodesAndAlsoEchoesHaplotypeField) {
    std::ifstream input(writeFixture(GetParam().contents), std::ios::binary);
    PanelReader reader;
    CoutCapture echo;
    for (const ExpectedCall& call : GetParam().calls) {
        EXPECT_EQ(PanelReader::getIntNextSiteMACS(input, reader.curr_site_num), call.codes);
        EXPECT_EQ(reader.curr_site_num, call.counter);
        // The field follows the echoed lines with no line feed: "HEAD\nSITE:\n0110" for the first
        // call on kThreeLines.
        EXPECT_EQ(echo.take(), call.first_fields_echo + call.field);
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Panels, ReadingTable, ::testing::ValuesIn(kReadingCases),
                         [](const auto& info) { return info.param.name; });

enum class Source { Fixture, MissingFile, Directory };

struct ErrorCase {
    std::string name;
    Source source;
    // Used for Source::Fixture only.
    std::string contents;
    std::string echo;
    std::string message;
};

std::string pathFor(const ErrorCase& error_case) {
    switch (error_case.source) {
        case Source::Fixture: return writeFixture(error_case.contents);
        // The directory does not exist, so the stream is already in a failed state when the reader
        // gets it.
        case Source::MissingFile: return ::testing::TempDir() + "talpin_no_such_dir/panel.macs";
        case Source::Directory: return ::testing::TempDir();
    }
    return std::string();
}

const std::string kStreamFailed = "talpin: reading the input failed before the end of the file";

// A tab ends a field rather than opening another: "SITE:\ta\tb\tc\t" counts 4, while a further tab
// after it would make an empty fifth.
const std::vector<ErrorCase> kErrorCases = {
    {"SiteLineWithFourFields", Source::Fixture, "HEAD\nSITE:\ta\tb\tc\n", "HEAD\nSITE:\n",
     "talpin: a site line has 4 fields, fewer than five"},
    {"TrailingTabAddsNoFifthField", Source::Fixture, "SITE:\ta\tb\tc\t\n", "SITE:\n",
     "talpin: a site line has 4 fields, fewer than five"},
    {"LoneSiteMarker", Source::Fixture, "SITE:\n", "SITE:\n",
     "talpin: a site line has 1 fields, fewer than five"},
    {"StreamNeverOpened", Source::MissingFile, "", "", kStreamFailed},
    {"ReadFailsOnDirectory", Source::Directory, "", "", kStreamFailed},
};

void PrintTo(const ErrorCase& error_case, std::ostream* out) { *out << error_case.name; }

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, ThrowsRuntimeErrorAfterEchoingTheLinesRead) {
    std::ifstream input(pathFor(GetParam()), std::ios::binary);
    // Starts away from zero so that a reset would show as well as an increment.
    int curr_site_num = 7;
    CoutCapture echo;
    try {
        PanelReader::getIntNextSiteMACS(input, curr_site_num);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        // One side is a std::string, so this compares text, not pointers.
        EXPECT_EQ(error.what(), GetParam().message);
    }
    EXPECT_EQ(curr_site_num, 7);
    EXPECT_EQ(echo.take(), GetParam().echo);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ErrorTable, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
