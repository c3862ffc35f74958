// The segment layouts' lines against printf's text: random segments
// between haplotypes of random names (empty ones up to names far longer
// than a label's slots, haploid and diploid samples), on two chromosomes,
// in batches that share starts and ends as the sweep's do or not at all,
// over more sites than the writer keeps texts of; into a plain stream
// buffer and into a PieceSink that hands back buffers of other sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chromosome_sites.h"
#include "ibd_input.h"
#include "line_buffer.h"
#include "random.h"
#include "segment_writer.h"

namespace {

using corvan::Layout;
using corvan::Match;
using corvan::testing::Random;

// Takes the pieces whole and gives back buffers of changing sizes.
class CollectingPieces : public corvan::PieceSink {
public:
    void takePiece(std::vector<char>& text, std::size_t used) override {
        collected.append(text.data(), used);
        const std::size_t sizes[] = {0, 100, corvan::LineBuffer::kBytes * 3};
        text = std::vector<char>(sizes[pieces++ % 3]);
    }

    std::string collected;
    int pieces = 0;
};

struct Panel {
    corvan::SampleTable samples;
    std::vector<std::string> names;  // by sample
    std::vector<int> sampleOf;       // by haplotype
    std::vector<int> number;         // by haplotype: 1 or 2
};

Panel randomPanel(Random& random) {
    static const char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";
    Panel panel;
    const int samples = random.between(2, 300);
    // Names that fit the narrow slots (12 characters), the wide ones (28),
    // or neither.
    const int longest = std::vector<int>{12, 28, 300}[static_cast<std::size_t>(random.below(3))];
    for (int s = 0; s < samples; ++s) {
        const int length = random.chance(70) ? random.between(0, std::min(longest, 16))
                                             : random.between(0, longest);
        std::string name(static_cast<std::size_t>(length), ' ');
        for (char& c : name) c = kChars[random.below(static_cast<int>(sizeof kChars - 1))];
        const int ploidy = random.chance(80) ? 2 : 1;
        panel.samples.add(name, ploidy);
        panel.names.push_back(name);
        for (int i = 1; i <= ploidy; ++i) {
            panel.sampleOf.push_back(s);
            panel.number.push_back(i);
        }
    }
    return panel;
}

// Positions up to the largest int; cM that grow by steps, some of them half
// a unit of the last decimal, and some of them beyond what formatFixed
// writes itself.
void fillSites(corvan::ChromosomeSites& sites, int count, Random& random) {
    int position = random.between(1, 1000);
    double cM = 0;
    for (int k = 0; k < count; ++k) {
        sites.position.push_back(position);
        sites.cM.push_back(cM);
        position += random.between(0, (INT_MAX - position) / (count - k) * 2 / 3 + 1);
        cM += random.chance(20)    ? 0.0005
              : random.oneIn(5000) ? 700
                                   : random.between(0, 5000) * 1e-6;
    }
}

// Batches that end at one site each: in runs of one start, or each its own.
std::vector<std::vector<Match>> randomBatches(int M, int sites, bool runs, Random& random) {
    std::vector<std::vector<Match>> batches;
    for (int b = 0; b < 300; ++b) {
        const int end = random.between(1, sites - 1);
        std::vector<Match> batch(static_cast<std::size_t>(random.between(0, 200)));
        int start = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!runs || random.chance(15) || i == 0) start = random.between(0, end - 1);
            const int a = random.below(M);
            // Often a haplotype's neighbour: the same sample or the next one.
            int partner = random.chance(30) ? a + (random.coin() ? 1 : -1) : random.below(M);
            if (partner < 0 || partner >= M || partner == a) partner = a == 0 ? 1 : a - 1;
            batch[i] = {a, partner, start, end};
        }
        batches.push_back(batch);
    }
    return batches;
}

std::string byPrintf(Layout layout, const Panel& panel, const corvan::ChromosomeSites& sites,
                     const Match& m) {
    const int first = std::min(m.a, m.b);
    const int second = std::max(m.a, m.b);
    const std::size_t s = static_cast<std::size_t>(m.start);
    const std::size_t e = static_cast<std::size_t>(m.end);
    const int startSite = m.start + sites.firstSite;
    const int endSite = m.end + sites.firstSite;
    char numbers[512];
    if (layout == Layout::match) {
        std::snprintf(numbers, sizeof numbers, "MATCH\t%d\t%d\t%d\t%d\n", m.a, m.b, startSite,
                      endSite);
        return numbers;
    }
    std::string line = panel.names[static_cast<std::size_t>(panel.sampleOf[first])] + "\t" +
                       std::to_string(panel.number[first]) + "\t" +
                       panel.names[static_cast<std::size_t>(panel.sampleOf[second])] + "\t" +
                       std::to_string(panel.number[second]) + "\t" + sites.name;
    std::snprintf(numbers, sizeof numbers, "\t%d\t%d\t%.3f", sites.position[s], sites.position[e],
                  sites.cM[e] - sites.cM[s]);
    line += numbers;
    if (layout == Layout::table) {
        std::snprintf(numbers, sizeof numbers, "\t%d\t%d\t%d\t%.6f\t%.6f", startSite, endSite,
                      m.end - m.start + 1, sites.cM[s], sites.cM[e]);
        line += numbers;
    }
    return line + "\n";
}

// "" when text is expected, else its first line that differs, and the
// expected one: a diff of whole outputs would take more memory than the
// test has.
std::string firstDifference(const std::string& text, const std::string& expected) {
    std::size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
    if (at == text.size() && at == expected.size()) return "";
    const std::size_t line =
        text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const auto lineAt = [&](const std::string& t) {
        return t.substr(line, t.find('\n', line) - line);
    };
    return "line of byte " + std::to_string(line) + ": '" + lineAt(text) + "', expected '" +
           lineAt(expected) + "'";
}

TEST(SegmentWriter, GivesPrintfsLines) {
    const struct {
        Layout layout;
        bool hbd;
        bool pieces;
    } cases[] = {
        {Layout::ibd, true, false},    {Layout::ibd, false, true},  {Layout::table, true, true},
        {Layout::table, false, false}, {Layout::match, true, true},
    };
    Random random(41);
    for (const auto& c : cases) {
        for (int trial = 0; trial < 3; ++trial) {
            const Panel panel = randomPanel(random);
            const int M = panel.samples.haplotypes();
            // Chromosome names short and long, often more sites than the
            // writer keeps texts of; the second chromosome starts with the
            // segment that the first ends with.
            corvan::ChromosomeSites chromosomes[2];
            chromosomes[0].name = "chr20";
            chromosomes[1].name = std::string(70, 'c') + "_decoy";
            const int sites = random.between(2, 20000);
            chromosomes[1].firstSite = sites;
            std::string expectedOut, expectedHbd;
            std::stringbuf plainOut, plainHbd;
            CollectingPieces piecesOut, piecesHbd;
            std::streambuf& out = c.pieces ? static_cast<std::streambuf&>(piecesOut) : plainOut;
            std::streambuf& hbd = c.pieces ? static_cast<std::streambuf&>(piecesHbd) : plainHbd;
            corvan::SegmentWriter writer(c.layout, panel.samples, out, c.hbd ? &hbd : nullptr);
            long long lines = 0;
            std::vector<Match> last;
            for (int k = 0; k < 2; ++k) {
                fillSites(chromosomes[k], sites, random);
                writer.startChromosome(chromosomes[k]);
                std::vector<std::vector<Match>> batches =
                    randomBatches(M, sites, random.coin(), random);
                batches.insert(batches.begin(), last);
                for (const std::vector<Match>& batch : batches) {
                    if (!batch.empty()) last = {batch.back()};
                    writer.take(batch.data(), static_cast<int>(batch.size()));
                    for (const Match& m : batch) {
                        const bool sameSample = panel.sampleOf[static_cast<std::size_t>(m.a)] ==
                                                panel.sampleOf[static_cast<std::size_t>(m.b)];
                        if (sameSample && !c.hbd) continue;
                        (sameSample ? expectedHbd : expectedOut) +=
                            byPrintf(c.layout, panel, chromosomes[k], m);
                        ++lines;
                    }
                }
            }
            writer.flush();
            EXPECT_EQ(writer.lines(), lines);
            EXPECT_EQ(firstDifference(c.pieces ? piecesOut.collected : plainOut.str(), expectedOut),
                      "")
                << "layout " << static_cast<int>(c.layout) << ", trial " << trial;
            EXPECT_EQ(firstDifference(c.pieces ? piecesHbd.collected : plainHbd.str(), expectedHbd),
                      "")
                << "layout " << static_cast<int>(c.layout) << ", trial " << trial;
        }
    }
}

}  // namespace
