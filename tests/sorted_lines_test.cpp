// SortedLines against a plain model of its order: the header lines as they
// come, then each chromosome's lines stably sorted by start and end. Random
// lines, chromosome after chromosome, some of them longer than a block of
// text, written in pieces of random sizes that end anywhere in a line, and
// character by character.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "random.h"
#include "sorted_lines.h"

namespace {

using corvan::testing::Random;

struct TestLine {
    std::string chrom;
    int start;
    int end;
    std::string text;
};

// Lines of a few chromosomes in the order a sweep might write them; some
// share their start or their end, and a few have names of megabytes.
std::vector<TestLine> randomLines(Random& random, bool hugeLines) {
    std::vector<TestLine> lines;
    const int chromosomes = random.between(1, 4);
    for (int c = 0; c < chromosomes; ++c) {
        const std::string chrom = c % 2 ? "chr" + std::to_string(c) : std::to_string(c);
        const int count = random.between(0, 3000);
        for (int i = 0; i < count; ++i) {
            const int start = random.chance(30) ? 100 : random.between(1, 1000000);
            const int end = random.chance(30) ? 2000000 : start + random.between(0, 5000);
            std::string name = "S" + std::to_string(random.below(100));
            if (hugeLines && random.oneIn(1500)) name.append(std::size_t(1) << 21, 'x');
            const std::string text = name + "\t1\tT" + std::to_string(i) + "\t2\t" + chrom + "\t" +
                                     std::to_string(start) + "\t" + std::to_string(end) + "\t0.5\n";
            lines.push_back({chrom, start, end, text});
        }
    }
    return lines;
}

std::string sortedByModel(const std::string& header, std::vector<TestLine> lines) {
    std::string text = header;
    for (auto first = lines.begin(); first != lines.end();) {
        const auto last = std::find_if(first, lines.end(),
                                       [&](const TestLine& l) { return l.chrom != first->chrom; });
        std::stable_sort(first, last, [](const TestLine& x, const TestLine& y) {
            return x.start < y.start || (x.start == y.start && x.end < y.end);
        });
        for (auto l = first; l != last; ++l) text += l->text;
        first = last;
    }
    return text;
}

TEST(SortedLines, HoldsEachChromosomeAndSortsItByStart) {
    const struct {
        int headerLines;
        int longestPiece;  // 0: character by character
        bool hugeLines;
    } cases[] = {
        {0, 1 << 16, false}, {1, 1 << 16, true}, {1, 100, false}, {0, 0, false}, {1, 1 << 22, true},
    };
    Random random(23);
    for (const auto& c : cases) {
        for (int trial = 0; trial < 4; ++trial) {
            const std::string header = c.headerLines ? "sample1\thap1\tchrom\tstart\n" : "";
            const std::vector<TestLine> lines = randomLines(random, c.hugeLines);
            std::string text = header;
            for (const TestLine& line : lines) text += line.text;
            std::stringbuf out;
            corvan::SortedLines sorted(out, c.headerLines);
            for (std::size_t at = 0; at < text.size();) {
                if (c.longestPiece == 0) {
                    sorted.sputc(text[at++]);
                    continue;
                }
                const std::size_t piece = std::min<std::size_t>(
                    text.size() - at, static_cast<std::size_t>(random.between(1, c.longestPiece)));
                sorted.sputn(text.data() + at, static_cast<std::streamsize>(piece));
                at += piece;
            }
            sorted.finish();
            EXPECT_TRUE(out.str() == sortedByModel(header, lines))
                << "header " << c.headerLines << ", pieces of up to " << c.longestPiece
                << ", trial " << trial;
        }
    }
}

}  // namespace
