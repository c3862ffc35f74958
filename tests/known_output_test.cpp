// Panels whose output is known exactly, worked out by hand, run through the
// plain model (so that it can serve as the reference for the engine) and
// through the engine.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "search_output.h"

namespace {

using namespace corvan::testing;

// A MaCS-like panel: two header lines, then one site line per haplotype
// field, with made-up values in fields 2 to 4.
std::string panel(const std::vector<std::string>& haplotypeFields) {
    std::string text = "COMMAND:\tmacs 5 1e5 -t .001 -r .001 -s 42\nSEED:\t42\n";
    int site = 0;
    for (const std::string& field : haplotypeFields) {
        text += "SITE:\t" + std::to_string(site++) + "\t0.5\t0.25\t" + field + "\n";
    }
    return text;
}

// Each entry "A B S E" becomes the line "MATCH\tA\tB\tS\tE\n".
std::string matchLines(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        std::string line = "MATCH " + entry + "\n";
        for (char& byte : line) {
            if (byte == ' ') {
                byte = '\t';
            }
        }
        text += line;
    }
    return text;
}

struct OutputCase {
    const char* name;
    Search search;
    int t;
    int L;  // not used by the set-maximal search
    int M;
    int N;
    std::string input;
    std::string expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class KnownOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(KnownOutput, ModelAndEngineWriteExactlyTheExpectedLines) {
    const OutputCase& c = GetParam();
    EXPECT_EQ(modelOutput(c.search, c.input, c.t, c.L, c.M, c.N), c.expected) << "plain model";
    EXPECT_EQ(engineOutput(c.search, c.input, c.t, c.L, c.M, c.N), c.expected) << "engine";
}

std::string caseName(const testing::TestParamInfo<OutputCase>& info) { return info.param.name; }

const std::vector<std::string> workedLong = {"22222", "10011", "00212", "11222", "22110"};
const std::vector<std::string> workedSetMax = {"20011", "02122", "21210"};

// Two sites, no site line at all, and sites without haplotypes (an empty
// fifth field needs a sixth field behind it).
const std::string twoSites001 = panel({"001", "001"});
const std::string noSite = "COMMAND:\tmacs 5 1e5\nSEED:\t42\n";
const std::string twoEmptySites = "SITE:\t0\t0.5\t0.25\t\tx\nSITE:\t1\t0.5\t0.25\t\tx\n";

const OutputCase longCases[] = {
    {"WorkedExample", Search::longMatches, 3, 2, 5, 5, panel(workedLong),
     matchLines({"1 2 0 1", "0 3 0 1", "0 4 0 1", "3 4 0 1", "1 0 2 4", "2 4 2 3"})},
    // No site is the last one: the match of 1 and 0 that runs to the end is
    // lost, everything else is as before.
    {"WorkedExampleWithNAboveSiteCount", Search::longMatches, 3, 2, 5, 6, panel(workedLong),
     matchLines({"1 2 0 1", "0 3 0 1", "0 4 0 1", "3 4 0 1", "2 4 2 3"})},
    {"NoSite", Search::longMatches, 2, 1, 3, 2, noSite, ""},
    {"IdenticalAtLastSiteL1", Search::longMatches, 2, 1, 4, 3, panel({"0000", "0000", "0000"}),
     matchLines({"0 1 0 2", "0 2 0 2", "0 3 0 2", "1 2 0 2", "1 3 0 2", "2 3 0 2"})},
    {"IdenticalAtLastSiteL2", Search::longMatches, 2, 2, 4, 3, panel({"0000", "0000", "0000"}),
     matchLines({"0 1 0 2", "0 2 0 2", "0 3 0 2", "1 2 0 2", "1 3 0 2", "2 3 0 2"})},
    {"IdenticalWithLEqualToN", Search::longMatches, 2, 3, 4, 3, panel({"0000", "0000", "0000"}),
     ""},
    {"SingleAllele", Search::longMatches, 1, 1, 3, 2, panel({"000", "000"}), ""},
    {"OneSite", Search::longMatches, 2, 1, 3, 1, panel({"001"}), ""},
    {"NoHaplotypes", Search::longMatches, 2, 1, 0, 2, twoEmptySites, ""},
    {"OneHaplotype", Search::longMatches, 2, 1, 1, 3, panel({"0", "1", "0"}), ""},
    {"MatchRunsToLastSite", Search::longMatches, 2, 1, 3, 2, twoSites001, matchLines({"0 1 0 1"})},
    {"NAboveSiteCountHasNoLastSite", Search::longMatches, 2, 1, 3, 5, twoSites001, ""},
    // L = 0: one block per site; differing pairs print even empty matches.
    {"LZero", Search::longMatches, 2, 0, 3, 2, panel({"001", "011"}),
     matchLines({"0 2 0 -1", "1 2 0 -1", "0 1 0 0", "0 2 1 0", "1 2 1 1"})},
    {"MostNegativeLAtSiteZero", Search::longMatches, 2, INT_MIN, 3, 5, panel({"010"}),
     matchLines({"0 1 0 -1", "1 2 0 -1"})},
};
INSTANTIATE_TEST_SUITE_P(LongMatches, KnownOutput, testing::ValuesIn(longCases), caseName);

const OutputCase setMaxCases[] = {
    {"WorkedExample", Search::setMaxMatches, 3, 0, 5, 3, panel(workedSetMax),
     matchLines({"1 2 0 0", "2 1 0 0", "1 3 1 2", "1 4 1 1", "3 4 0 1", "4 3 0 1"})},
    // Before the last site, 1 and 3, 0 and 2 go on together and are not printed.
    {"WorkedExampleWithNAboveSiteCount", Search::setMaxMatches, 3, 0, 5, 4, panel(workedSetMax),
     matchLines({"1 2 0 0", "2 1 0 0", "3 4 0 1", "4 3 0 1"})},
    {"NoSite", Search::setMaxMatches, 2, 0, 3, 2, noSite, ""},
    {"OneSite", Search::setMaxMatches, 2, 0, 3, 1, panel({"001"}), ""},
    {"NoHaplotypes", Search::setMaxMatches, 2, 0, 0, 2, twoEmptySites, ""},
    {"OneHaplotype", Search::setMaxMatches, 2, 0, 1, 2, panel({"0", "1"}), ""},
    {"IdenticalSingleAllele", Search::setMaxMatches, 1, 0, 3, 2, panel({"000", "000"}),
     matchLines({"0 1 0 1", "0 2 0 1", "1 0 0 1", "1 2 0 1", "2 0 0 1", "2 1 0 1"})},
    {"IdenticalThreeSites", Search::setMaxMatches, 2, 0, 3, 3, panel({"000", "000", "000"}),
     matchLines({"0 1 0 2", "0 2 0 2", "1 0 0 2", "1 2 0 2", "2 0 0 2", "2 1 0 2"})},
    {"IdenticalWithNAboveSiteCount", Search::setMaxMatches, 1, 0, 3, 3, panel({"000", "000"}), ""},
    {"TwoHaplotypesPartAtLastSite", Search::setMaxMatches, 2, 0, 2, 2, panel({"00", "01"}),
     matchLines({"0 1 0 0", "1 0 0 0"})},
    {"TwoHaplotypesPartBeforeLastSite", Search::setMaxMatches, 2, 0, 2, 3,
     panel({"00", "10", "11"}), matchLines({"0 1 0 0", "1 0 0 0"})},
};
INSTANTIATE_TEST_SUITE_P(SetMaxMatches, KnownOutput, testing::ValuesIn(setMaxCases), caseName);

// Input-format cases, run through the long-match search, mostly with t = 2,
// L = 1, M = 3: the two sites 001 and 001 with N = 2 give the one line
// 0 1 0 1, and any extra site read would exceed N and throw.
const OutputCase formatCases[] = {
    {"FinalLineWithoutLineFeedIsDropped", Search::longMatches, 2, 1, 3, 2,
     panel({"001"}) + "SITE:\t1\t0.5\t0.25\t001", ""},
    {"OnlyExactSiteFirstFieldCounts", Search::longMatches, 2, 1, 3, 2,
     panel({"001"}) + "site:\t1\t0.5\t0.25\t110\n" + "SITE\t1\t0.5\t0.25\t110\n" +
         "SITE: \t1\t0.5\t0.25\t110\n" + " SITE:\t1\t0.5\t0.25\t110\n" +
         "x\tSITE:\t1\t0.5\t0.25\t110\n" + "\n" + "\t\n" + "SITE:\t1\t0.5\t0.25\t001\n",
     matchLines({"0 1 0 1"})},
    {"FieldsAfterTheFifthIgnored", Search::longMatches, 2, 1, 3, 2,
     "SITE:\tx\ty\tz\t001\t110\tmore\nSITE:\tx\ty\tz\t001\t\n", matchLines({"0 1 0 1"})},
    {"EmptyFieldsTwoToFour", Search::longMatches, 2, 1, 3, 2,
     "SITE:\t\t\t\t001\nSITE:\t\t\t\t001\n", matchLines({"0 1 0 1"})},
    // Read as the sites 000, 001 and 101.
    {"ShortFieldKeepsEarlierCodes", Search::longMatches, 2, 1, 3, 3, panel({"0", "001", "1"}),
     matchLines({"0 2 0 0", "1 2 0 0", "0 1 0 1"})},
    {"EmptyFieldKeepsEarlierCodes", Search::longMatches, 2, 1, 3, 2,
     panel({"001"}) + "SITE:\t1\t0.5\t0.25\t\tx\n", matchLines({"0 1 0 1"})},
};
INSTANTIATE_TEST_SUITE_P(InputFormat, KnownOutput, testing::ValuesIn(formatCases), caseName);

// The searches read past the stream, through its buffer, and then leave it
// as the site reader's last std::getline would: at the end, and failed
// unless that read took a last line without a line feed.
struct StreamCase {
    const char* name;
    std::string input;
    std::ios::iostate after;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamAfterSearch : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamAfterSearch, IsLeftAsTheSiteReaderLeavesIt) {
    const StreamCase& c = GetParam();
    for (const Search search : {Search::longMatches, Search::setMaxMatches}) {
        SCOPED_TRACE(search == Search::longMatches ? "long-match search" : "set-maximal search");
        std::ios::iostate after = std::ios::goodbit;
        engineOutput(search, c.input, 2, 1, 3, 2, &after);
        EXPECT_EQ(after, c.after);
    }
}

const StreamCase streamCases[] = {
    {"LastLineEndsWithLineFeed", twoSites001, std::ios::eofbit | std::ios::failbit},
    {"LastSiteLineCut", panel({"001"}) + "SITE:\t1\t0.5\t0.25\t001", std::ios::eofbit},
    {"LineAfterLastSiteCut", twoSites001 + "TOTAL_SITES:\t2", std::ios::eofbit},
    {"NoSite", noSite, std::ios::eofbit | std::ios::failbit},
    {"Empty", "", std::ios::eofbit | std::ios::failbit},
};
INSTANTIATE_TEST_SUITE_P(Input, StreamAfterSearch, testing::ValuesIn(streamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

struct RejectCase {
    const char* name;
    int t;
    int M;
    int N;
    std::string input;
    const char* fault;  // a part of the exception's message
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class Rejected : public testing::TestWithParam<RejectCase> {};

// The engine's messages are checked with the command line.
TEST_P(Rejected, BothSearchesThrowInModelAndEngine) {
    const RejectCase& c = GetParam();
    for (const Search search : {Search::longMatches, Search::setMaxMatches}) {
        SCOPED_TRACE(search == Search::longMatches ? "long-match search" : "set-maximal search");
        try {
            modelOutput(search, c.input, c.t, 1, c.M, c.N);
            ADD_FAILURE() << "no exception from the plain model";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
        }
        EXPECT_ANY_THROW(engineOutput(search, c.input, c.t, 1, c.M, c.N)) << "engine";
    }
}

const RejectCase rejectCases[] = {
    {"CodeAtT", 2, 3, 1, panel({"012"}), "allele code 2"},
    {"CodeBelowZero", 2, 3, 1, panel({"0/1"}), "allele code -1"},
    {"ByteAbove127", 2, 3, 1,
     panel({"0\xC8"
            "1"}),
     "allele code -104"},
    {"ByteAbove127EvenForLargeT", 153, 3, 1,
     panel({"0\xC8"
            "1"}),
     "allele code -104"},
    {"NoAlleles", 0, 3, 1, panel({"000"}), "allele code 0"},
    {"FieldLongerThanM", 2, 3, 1, panel({"0010"}), "longer than M"},
    {"CarriageReturnLineEnds", 2, 3, 1, "SITE:\t0\t0.5\t0.25\t001\r\n", "longer than M"},
    {"FourFields", 2, 3, 1, "SITE:\t0\t0.5\t001\n", "fewer than five fields"},
    {"TrailingTabGivesNoEmptyFifthField", 2, 3, 1, "SITE:\t0\t0.5\t0.25\t\n",
     "fewer than five fields"},
    {"NegativeM", 2, -1, 1, noSite, "negative M"},
    {"NegativeT", -1, 3, 1, noSite, "negative t"},
    {"MoreSitesThanN", 2, 3, 2, panel({"001", "001", "011"}), "site 2: more than N sites"},
    {"AnySiteWithNZero", 2, 3, 0, panel({"001"}), "site 0: more than N sites"},
    {"AnySiteWithNegativeN", 2, 3, -1, panel({"001"}), "site 0: more than N sites"},
};
INSTANTIATE_TEST_SUITE_P(Input, Rejected, testing::ValuesIn(rejectCases),
                         [](const testing::TestParamInfo<RejectCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
