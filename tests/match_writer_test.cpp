// MATCH lines formatted into a LineBuffer, against printf's text: many
// batches of random sizes (empty ones, and ones longer than a buffer), with
// runs of repeated fields as the searches report them, so that lines fall
// across every point of a buffer's end; into a plain stream buffer and into
// a PieceSink that hands back buffers smaller, larger or none at all.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "line_buffer.h"
#include "match_writer.h"

namespace {

using corvan::Match;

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

int anyValue(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0: return static_cast<int>(rng() % 10);
        case 1: return INT_MAX - static_cast<int>(rng() % 3);
        default: return static_cast<int>(rng() % 100000);
    }
}

// Each a match in its batch: most share a, start or end with the one before.
std::vector<std::vector<Match>> randomBatches(std::mt19937& rng) {
    std::vector<std::vector<Match>> batches;
    Match m{0, 0, 0, 0};
    for (int b = 0; b < 400; ++b) {
        // Some longer than a buffer.
        const std::size_t size = rng() % 3 == 0 ? 0 : rng() % 20 == 0 ? 20000 : rng() % 2000;
        std::vector<Match> batch(size);
        for (Match& next : batch) {
            if (rng() % 8 == 0) m.a = anyValue(rng);
            m.b = anyValue(rng);
            if (rng() % 4 == 0) m.start = anyValue(rng);
            if (rng() % 16 == 0) m.end = anyValue(rng);
            next = m;
        }
        batches.push_back(batch);
    }
    return batches;
}

std::string byPrintf(const std::vector<std::vector<Match>>& batches) {
    std::string text;
    char line[64];
    for (const std::vector<Match>& batch : batches) {
        for (const Match& m : batch) {
            text.append(line, static_cast<std::size_t>(std::snprintf(
                                  line, sizeof line, "MATCH\t%d\t%d\t%d\t%d\n", m.a, m.b, m.start,
                                  m.end)));
        }
    }
    return text;
}

// The lines of batches through a MatchWriter into out; the count of lines.
long long write(const std::vector<std::vector<Match>>& batches, std::streambuf& out) {
    corvan::LineBuffer text(out);
    corvan::MatchWriter writer(text);
    for (const std::vector<Match>& batch : batches) {
        writer.take(batch.data(), static_cast<int>(batch.size()));
    }
    text.flush();
    return writer.lines();
}

TEST(MatchWriter, GivesPrintfsLinesAcrossBufferEnds) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 4; ++trial) {
        const std::vector<std::vector<Match>> batches = randomBatches(rng);
        const std::string expected = byPrintf(batches);
        long long lines = 0;
        for (const auto& batch : batches) lines += static_cast<long long>(batch.size());
        ASSERT_GT(expected.size(), 4 * corvan::LineBuffer::kBytes);

        std::stringbuf plain;
        EXPECT_EQ(write(batches, plain), lines);
        EXPECT_EQ(plain.str(), expected) << "trial " << trial;

        CollectingPieces pieces;
        EXPECT_EQ(write(batches, pieces), lines);
        EXPECT_GT(pieces.pieces, 4);
        EXPECT_EQ(pieces.collected, expected) << "trial " << trial;
    }
}

}  // namespace
