// Genetic maps: each layout, plain and gzip, the chr prefix, and the cM of
// positions inside the map, on its points and beyond both ends, by the
// exact mode's rule and by hap-ibd's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "errors.h"
#include "genetic_map.h"
#include "gzip_text.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

// A position and the cM expected there. Beyond the last point, 400 gives 4 + 100 * 0.02 = 6;
// before the first, 50 gives 1 - 50 * 0.01 = 0.5.
struct Probe {
    int bp;
    double cM;
};

struct MapCase {
    const char* name;
    std::string text;
    std::string chrom;  // as the input names it
    std::vector<Probe> probes;
};

// Three points: 1 cM at 100, 2 at 200, 4 at 300; beyond the ends the rates
// of the end intervals, 0.01 and 0.02 cM per bp.
const std::vector<Probe> kProbes = {{100, 1}, {150, 1.5}, {200, 2}, {250, 3}, {300, 4},
                                    {0, 0},   {50, 0.5},  {400, 6}, {301, 4.02}};

// The layouts put the same three points in different columns. The last rows of the two layouts
// with a rate column give a rate of 0, yet 400 must still be 6 cM: the extension follows the
// points, not that column. The three-column layout names no chromosome, so it answers to any name.
const std::vector<MapCase> kMapCases = {
    {"plink", "chr7 rs1 1 100\nchr7 rs2 2 200\nchr7 rs3 4 300\n", "7", kProbes},
    {"plink_tabs_and_other_chromosomes", "6\ta\t0\t5\n6\tb\t9\t9\n7\ta\t1\t100\n7\tb\t2\t200\n7\tc\t4\t300\n",
     "chr7", kProbes},
    {"hapmap", "Chromosome\tPosition(bp)\tRate(cM/Mb)\tMap(cM)\nchr7\t100\t10\t1\nchr7\t200\t20\t2\nchr7\t300\t0\t4\n",
     "chr7", kProbes},
    {"three_columns", "position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n100 10 1\n200 20 2\n300 0 4\n", "any",
     kProbes},
    {"crlf_and_blank_lines", "7 a 1 100\r\n\r\n7 b 2 200\r\n7 c 4 300\r\n", "7", kProbes},
};

// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
// format.
std::string gzipped(const std::string& text) { return deflated(text, 6, 16 + MAX_WBITS); }

class Layouts : public ::testing::TestWithParam<MapCase> {};

TEST_P(Layouts, InterpolateAndExtend) {
    const MapCase& c = GetParam();
    const std::string dir = makeTempDir();
    for (const bool gzip : {false, true}) {
        const std::string path = dir + (gzip ? "/map.gz" : "/map.txt");
        writeFile(path, gzip ? gzipped(c.text) : c.text);
        const corvan::GeneticMap map(path);
        const corvan::ChromosomeMap* chrom = map.find(c.chrom);
        ASSERT_NE(chrom, nullptr);
        for (const Probe& probe : c.probes) {
            // The probes are not in ascending order, so each gets a new cursor and no answer
            // depends on an earlier position.
            corvan::MapCursor cursor(*chrom);
            EXPECT_NEAR(cursor.at(probe.bp), probe.cM, 1e-12) << probe.bp << (gzip ? " gzip" : "");
        }
        // Walking forward gives the same values as asking afresh.
        corvan::MapCursor walk(*chrom);
        // Steps of 7 cross the three map points without landing on them (98 to 105, 196 to 203,
        // 294 to 301), so the walk changes interval between calls. Equality is exact here, as both
        // cursors should do the same arithmetic.
        for (int bp = 0; bp <= 400; bp += 7) {
            corvan::MapCursor fresh(*chrom);
            EXPECT_EQ(walk.at(bp), fresh.at(bp));
        }
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Maps, Layouts, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; });

// hap-ibd's reading, for --tolerant: beyond an end the mean rate from the
// end to the map position 5 cM inside it (the last at most 5 cM before the
// end, the first at least 5 cM after the start); among equal cM, the one a
// bisection meets first; the whole map when it spans less than 5 cM.
struct HapIbdCase {
    const char* name;
    std::string text;
    std::vector<Probe> probes;
};

const std::vector<HapIbdCase> kHapIbdCases = {
    // From 300 (4 cM) to the end, 6 cM in 1100 bp; from the start to 1300
    // (6 cM), 6 cM in 1200 bp.
    {"five_cm_inside", "1 a 0 100\n1 b 1 200\n1 c 4 300\n1 d 6 1300\n1 e 10 1400\n",
     {{100, 0}, {150, 0.5}, {800, 5}, {1300, 6}, {1400, 10}, {2500, 16}, {0, -0.5}}},
    // Three positions at 5 cM: the bisection meets the middle one first.
    {"equal_cm", "1 a 0 100\n1 b 5 200\n1 c 5 300\n1 d 5 400\n1 e 10 500\n",
     {{0, -2.5}, {350, 5}, {600, 12.5}}},
    {"under_five_cm", "1 a 0 100\n1 b 1 200\n1 c 2 300\n", {{0, -1}, {400, 3}, {250, 1.5}}},
};

class HapIbdRule : public ::testing::TestWithParam<HapIbdCase> {};

TEST_P(HapIbdRule, ExtendsWithTheMeanRateOfTheEndFiveCM) {
    const HapIbdCase& c = GetParam();
    const std::string dir = makeTempDir();
    writeFile(dir + "/map", c.text);
    const corvan::GeneticMap map(dir + "/map");
    const corvan::ChromosomeMap* chrom = map.find("1");
    ASSERT_NE(chrom, nullptr);
    for (const Probe& probe : c.probes) {
        corvan::MapCursor cursor(*chrom, corvan::MapRule::hapIbd);
        EXPECT_NEAR(cursor.at(probe.bp), probe.cM, 1e-12) << probe.bp;
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, HapIbdRule, ::testing::ValuesIn(kHapIbdCases),
                         [](const ::testing::TestParamInfo<HapIbdCase>& info) { return info.param.name; });

// Without a map each rule has 1 cM per Mb, in its own arithmetic: at 5 bp
// the quotient is the double nearest 5e-6, hap-ibd's product one below it.
TEST(Maps, WithoutAMapOneCMPerMb) {
    EXPECT_EQ(corvan::cMWithoutMap(5, corvan::MapRule::endInterval), 5e-6);
    EXPECT_EQ(corvan::cMWithoutMap(5, corvan::MapRule::hapIbd), 4.9999999999999996e-06);
}

TEST(Maps, ChromosomesAreFoundWithOrWithoutChr) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/map", "chrX a 0 1\nchrX b 1 2\n22 a 0 1\n22 b 1 2\n");
    const corvan::GeneticMap map(dir + "/map");
    EXPECT_TRUE(map.hasChromosomes());
    EXPECT_NE(map.find("X"), nullptr);
    EXPECT_NE(map.find("chrX"), nullptr);
    EXPECT_NE(map.find("chr22"), nullptr);
    // A chromosome the map lacks gives a null pointer, not an error.
    EXPECT_EQ(map.find("21"), nullptr);
}

// The errors name the line; the black-box table has the rest.
TEST(Maps, ErrorsNameTheLine) {
    const std::string dir = makeTempDir();
    // File texts, each with a part of the message expected. Blank lines count in the numbering,
    // the first line fixes the number of fields, and a chromosome's lines must stand together.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 a 0 1\n1 b 1 x\n", ":2: the position 'x' is not a base-pair position"},
        {"\n1 a 0\n", ":2: not a genetic map"},
        {"1 a 0 1\n1 b 1 2 3\n", ":2: a map line of this layout has 4 fields; this one has 5"},
        {"1 a 0 1\n1 b y 2\n", ":2: the genetic position 'y' is not a number of cM"},
        {"1 a 0 1\n1 b 1 -2\n", ":2: the position '-2' is not a base-pair position"},
        {"1 a 0 1\n1 b 1 2\n2 a 0 1\n2 b 0 2\n1 c 2 3\n", ":5: chromosome 1 comes back"},
        {"", ": the map holds no positions"},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/map", c.first);
        try {
            // Reading happens in the constructor, so the line below is reached only when the
            // faulty map was accepted. That failure is not fatal, and the remaining cases still
            // run.
            corvan::GeneticMap map(dir + "/map");
            ADD_FAILURE() << "no error for " << c.first;
        } catch (const corvan::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
    }
}

}  // namespace
