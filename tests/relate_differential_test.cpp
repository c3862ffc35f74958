// corvan-relate against the plain model of sharing, on random segment sets:
// up to five samples, three chromosomes with random maps (flat stretches,
// positions beyond both ends), segments of every pairing that overlap in
// every way, written in either sample order, in random order, split over
// several files, plain or gzip. Every pair's segments, IBD1, IBD2, total,
// fractions and kinship, and every piece of --pieces, must be the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gzip_text.h"
#include "plain_relate.h"
#include "run_program.h"

using namespace corvan::testing;

namespace {

using corvan_model::PlainMap;
using corvan_model::PlainPiece;
using corvan_model::PlainRelateSegment;
using corvan_model::PlainSharing;
using Pair = std::pair<std::string, std::string>;

// Both ends are included, so uniform(rng, 0, 1) is a coin toss. All state is in rng: one more draw
// anywhere changes the cases after it.
int uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// Rounds a cM value to the text the input files carry: 10 / 37 gives 0.270.
std::string threeDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A random input in two forms, the segments and maps for the model and the files and arguments for
// the program. Both must describe the same sharing, or a difference would say nothing about the
// program.
struct Case {
    std::vector<std::string> chromosomes;  // as the maps name them
    std::map<std::string, PlainMap> maps;
    std::vector<PlainRelateSegment> segments;  // chromosome by chromosome
    std::vector<std::string> files;            // their texts
    std::vector<std::string> args;
};

PlainMap randomMap(std::mt19937& rng) {
    PlainMap map;
    const int points = uniform(rng, 2, 6);
    // A first point above 0 leaves room for segments that begin before the map, and a first cM
    // above 0 makes the chromosome's length last minus first, not simply the last value.
    int bp = uniform(rng, 0, 200);
    double cM = uniform(rng, 0, 20) / 4.0;
    for (int i = 0; i < points; ++i) {
        map.bp.push_back(bp);
        map.cM.push_back(cM);
        bp += uniform(rng, 1, 400);
        // One step in three is flat. The others are at least 1 / 37 = 0.027 cM, so rounding to
        // three decimals later can't flatten them.
        cM += uniform(rng, 0, 2) == 0 ? 0 : uniform(rng, 1, 400) / 37.0;
    }
    // With two points, a third of the maps would otherwise be flat, and a genome of such maps
    // would make the fractions divide by zero. Comparing with == is exact here, as flat steps add
    // 0.
    if (map.cM.back() == map.cM.front()) map.cM.back() += 1;  // the genome needs a length
    return map;
}

// A line of the segment s, in either sample order, under the chromosome
// name the files use.
std::string lineOf(const PlainRelateSegment& s, const std::string& chrom, bool swapped, double cM) {
    // The haplotype moves with its sample: s0 1, s1 2 becomes s1 2, s0 1 when swapped.
    const std::string first = swapped ? s.sample2 + "\t" + std::to_string(s.hap2)
                                      : s.sample1 + "\t" + std::to_string(s.hap1);
    const std::string second = swapped ? s.sample1 + "\t" + std::to_string(s.hap1)
                                       : s.sample2 + "\t" + std::to_string(s.hap2);
    return first + "\t" + second + "\t" + chrom + "\t" + std::to_string(s.start) + "\t" +
           std::to_string(s.end) + "\t" + threeDecimals(cM) + "\n";
}

std::string plinkLines(const std::string& chrom, const PlainMap& map) {
    std::string text;
    for (std::size_t i = 0; i < map.bp.size(); ++i) {
        text += chrom + " m" + std::to_string(i) + " " + threeDecimals(map.cM[i]) + "000 " +
                std::to_string(map.bp[i]) + "\n";
    }
    return text;
}

// Writes the maps and segment files into dir and returns them along with what the model needs to
// work out the same answer.
Case randomCase(std::mt19937& rng, const std::string& dir) {
    Case c;
    const int chromosomes = uniform(rng, 1, 3);
    const int samples = uniform(rng, 2, 5);
    for (int k = 0; k < chromosomes; ++k) {
        const std::string name = std::to_string(k + 1);
        c.chromosomes.push_back(name);
        PlainMap map = randomMap(rng);
        // The map's cM as the map file writes them.
        for (double& cM : map.cM) cM = std::stod(threeDecimals(cM));
        // Kept unrounded, each point could be off by 0.0005 cM and a length by 0.001, more than
        // the 0.0005 that expectNear() allows for rounding.
        c.maps[name] = map;
    }
    // The maps: one file for all, or one per chromosome given as CHROM=FILE.
    if (uniform(rng, 0, 1) == 0) {
        std::string text;
        for (const std::string& name : c.chromosomes) text += plinkLines(name, c.maps[name]);
        writeFile(dir + "/all.map", text);
        c.args = {"--map", "all.map"};
    } else {
        for (const std::string& name : c.chromosomes) {
            std::string text = "position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n";
            const PlainMap& map = c.maps[name];
            for (std::size_t i = 0; i < map.bp.size(); ++i) {
                // The rate is 0 throughout, even where the map climbs, so lengths agree only if
                // they come from the cM column.
                text += std::to_string(map.bp[i]) + " 0 " + threeDecimals(map.cM[i]) + "\n";
            }
            writeFile(dir + "/chr" + name + ".map", text);
            c.args.insert(c.args.end(), {"--map", name + "=chr" + name + ".map"});
        }
    }
    // The segments, each chromosome's lines shuffled, cut into files
    // between chromosomes.
    std::string file;
    // Lines are shuffled within a chromosome only, since the program refuses a chromosome whose
    // segments come back later.
    for (const std::string& name : c.chromosomes) {
        const std::string written = uniform(rng, 0, 1) ? "chr" + name : name;
        std::vector<std::string> lines;
        for (int a = 0; a < samples; ++a) {
            for (int b = a + 1; b < samples; ++b) {
                // A quarter of the draws give a pair no segment on this chromosome. A pair without
                // one on any chromosome must be missing from the table.
                const int count = uniform(rng, 0, 3) == 0 ? 0 : uniform(rng, 1, 6);
                for (int i = 0; i < count; ++i) {
                    const PlainMap& map = c.maps[name];
                    PlainRelateSegment s{"s" + std::to_string(a), uniform(rng, 1, 2),
                                         "s" + std::to_string(b), uniform(rng, 1, 2), name, 0, 0};
                    // Reaches from 0 to 100 past the last point, so a segment can start outside
                    // the map on either side; about one in ten has no length at all.
                    s.start = uniform(rng, 0, map.bp.back() + 100);
                    s.end = s.start + (uniform(rng, 0, 9) == 0 ? 0 : uniform(rng, 1, 500));
                    c.segments.push_back(s);
                    // Measured on the same map, or the program would warn of lengths that differ
                    // and the check for an empty standard error would fail.
                    const double cM = corvan_model::plainCMAt(map, s.end) -
                                      corvan_model::plainCMAt(map, s.start);
                    lines.push_back(lineOf(s, written, uniform(rng, 0, 1) == 1, cM));
                }
            }
        }
        std::shuffle(lines.begin(), lines.end(), rng);
        for (const std::string& line : lines) file += line;
        // Otherwise the text runs on into the next chromosome's. The last chromosome has to close
        // the file, or its lines would be lost.
        if (uniform(rng, 0, 1) == 0 || name == c.chromosomes.back()) {
            c.files.push_back(file);
            file.clear();
        }
    }
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const bool gzip = uniform(rng, 0, 1) == 1;
        const std::string name = "seg" + std::to_string(i) + (gzip ? ".ibd.gz" : ".ibd");
        writeFile(dir + "/" + name, gzip ? deflated(c.files[i], 6, 31) : c.files[i]);
        c.args.push_back(name);
    }
    // The list names all chromosomes, so the result must equal the default. It goes to the front
    // because the segment files already stand at the end.
    if (uniform(rng, 0, 1) == 0) {
        std::string list;
        for (const std::string& name : c.chromosomes) list += (list.empty() ? "" : ",") + name;
        c.args.insert(c.args.begin(), {"--chromosomes", list});
    }
    return c;
}

// The line feed at the end of the text adds no row, so the size is the number of lines, header
// included.
std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cut(line);
        std::string field;
        while (std::getline(cut, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Within the rounding of the column's decimals.
void expectNear(const std::string& column, double expected, int decimals, const std::string& what) {
    // Half a unit of the last decimal, 0.0005 for three, plus a little for floating-point error
    // where a value falls on the half.
    EXPECT_NEAR(std::stod(column), expected, 0.5 * std::pow(10.0, -decimals) + 1e-9) << what;
}

TEST(RelateDifferential, RandomSegmentSets) {
    // The fixed start makes runs repeatable with a given standard library. The loop's seed only
    // counts the cases, which all draw on this one generator, so case 57 can't be had without
    // drawing the 57 before it.
    std::mt19937 rng(20240611);
    for (int seed = 0; seed < 300; ++seed) {
        const std::string dir = makeTempDir();
        const Case c = randomCase(rng, dir);
        const ProgramRun run = runProgram(
            CORVAN_RELATE_PATH, with(c.args, {"-o", "table.tsv", "--pieces", "pieces.tsv"}), dir);
        const std::string label = "case " + std::to_string(seed) + " in " + dir;
        ASSERT_EQ(run.status, 0) << label << "\n" << run.err;
        ASSERT_EQ(run.err, "") << label;

        const auto model = corvan_model::plainSharing(c.segments, c.maps, c.chromosomes);
        double genome = 0;
        for (const auto& [name, map] : c.maps) genome += map.cM.back() - map.cM.front();

        const auto table = rowsOf(readFile(dir + "/table.tsv"));
        // One row per pair of the model, and the header. A wrong count ends the test here; the
        // lookup below finds pairs the model doesn't have.
        ASSERT_EQ(table.size(), model.size() + 1) << label;
        double kinshipBefore = 1e300;
        for (std::size_t r = 1; r < table.size(); ++r) {
            const std::vector<std::string>& row = table[r];
            ASSERT_EQ(row.size(), 10u) << label;
            const std::string what = label + ": " + row[0] + " " + row[1];
            // The table names a pair in the order of its first line, while the model's keys have
            // the smaller name first.
            const auto found = model.find(std::minmax(row[0], row[1]));
            ASSERT_NE(found, model.end()) << what;
            const auto& expected = found->second;
            EXPECT_EQ(std::stoi(row[2]), expected.segments) << what;
            expectNear(row[3], expected.ibd1CM, 3, what);
            expectNear(row[4], expected.ibd2CM, 3, what);
            expectNear(row[5], expected.ibd1CM + expected.ibd2CM, 3, what);
            expectNear(row[6], expected.ibd1CM / genome, 6, what);
            expectNear(row[7], expected.ibd2CM / genome, 6, what);
            const double kinship = expected.ibd1CM / (4 * genome) + expected.ibd2CM / (2 * genome);
            expectNear(row[8], kinship, 6, what);
            // Equal values are allowed, since pairs can tie, all the more after rounding to six
            // decimals.
            EXPECT_LE(std::stod(row[8]), kinshipBefore) << what << ": the closest pairs first";
            kinshipBefore = std::stod(row[8]);
        }

        // The pieces of each pair, in the file's order.
        std::map<Pair, std::vector<std::vector<std::string>>> pieces;
        const auto pieceRows = rowsOf(readFile(dir + "/pieces.tsv"));
        ASSERT_FALSE(pieceRows.empty()) << label;
        EXPECT_EQ(pieceRows[0], (std::vector<std::string>{"sample1", "sample2", "chrom", "start",
                                                           "end", "cM", "sharing"}));
        for (std::size_t r = 1; r < pieceRows.size(); ++r) {
            pieces[std::minmax(pieceRows[r][0], pieceRows[r][1])].push_back(pieceRows[r]);
        }
        for (const auto& [pair, expected] : model) {
            const std::string what = label + ": " + pair.first + " " + pair.second;
            // A pair absent from the file gets an empty list here, and so fails the size check
            // unless the model has no pieces for it either. That check is an ASSERT because the
            // loop indexes both lists.
            const auto& got = pieces[pair];
            ASSERT_EQ(got.size(), expected.pieces.size()) << what;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const PlainPiece& p = expected.pieces[i];
                const std::string chrom = got[i][2];
                // The file may name the chromosome with or without chr, as the segment lines did,
                // while the model knows only the bare name.
                EXPECT_EQ(chrom == p.chrom || chrom == "chr" + p.chrom, true) << what;
                EXPECT_EQ(std::stoi(got[i][3]), p.start) << what;
                EXPECT_EQ(std::stoi(got[i][4]), p.end) << what;
                const PlainMap& map = c.maps.at(p.chrom);
                expectNear(got[i][5],
                           corvan_model::plainCMAt(map, p.end) - corvan_model::plainCMAt(map, p.start),
                           3, what);
                EXPECT_EQ(got[i][6], p.sharing == PlainSharing::ibd2 ? "IBD2" : "IBD1") << what;
            }
        }
    }
}

}  // namespace
