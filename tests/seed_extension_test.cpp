// The tolerant mode's window of markers, inside the library: a backward
// extension that needs a marker the window no longer holds stops at the
// window's first marker, is counted, and the run says so; with the window's
// own reach it goes back to the chromosome's first marker.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "segment_search.h"

namespace {

// One chromosome of two haploid samples A and B, a record every 100 bp from
// 100 on, where the pattern tells whether they agree ('=') or differ ('x').
class PatternInput : public corvan::RecordInput {
public:
    explicit PatternInput(std::string pattern) : RecordInput("pattern"), pattern_(std::move(pattern)) {
        samples_.add("A", 1);
        samples_.add("B", 1);
        codes_.resize(2);
    }
    bool next() override {
        if (k_ == pattern_.size()) return false;
        setChrom("1", 1);
        position_ = static_cast<int>(100 * (k_ + 1));
        alleles_ = 2;
        codes_[0] = 0;
        codes_[1] = pattern_[k_] == 'x';
        ++k_;
        return true;
    }
    long long bytesRead() const override { return 0; }

private:
    std::string pattern_;
    std::size_t k_ = 0;
};

struct Outcome {
    std::string lines;
    std::vector<std::string> warnings;
};

Outcome tolerantRun(const std::string& pattern, int windowReach) {
    PatternInput input(pattern);
    corvan::SearchSettings settings;
    settings.tolerant = true;
    corvan::TolerantSettings& t = settings.tolerance;
    t.minMac = 0;
    t.minMarkers = 10;
    t.minSeedCM = 0.0005f;  // 1 cM per Mb: five markers
    t.minExtendCM = 0.0001f;
    t.maxGapBp = 0;
    t.minOutputCM = 0;
    t.windowReach = windowReach;
    std::stringbuf out;
    corvan::SegmentOutputs outputs;
    outputs.out = &out;
    corvan::Progress progress(false, "test", -1, "segments");
    const corvan::SearchSummary summary = corvan::findSegments(input, settings, outputs, progress);
    return {out.str(), summary.warnings};
}

TEST(SeedExtension, BackwardWalkPastTheWindowStopsAndIsCounted) {
    // Thirty runs of seven markers, too few for a seed but extensions, each
    // after one mismatch, then a seed of ten markers to the end: its
    // backward extension crosses them all.
    std::string pattern;
    for (int run = 0; run < 30; ++run) pattern += "=======x";
    pattern += "==========";
    const Outcome whole = tolerantRun(pattern, 0);
    EXPECT_EQ(whole.lines, "A\t1\tB\t1\t1\t100\t25000\t0.025\n");
    EXPECT_TRUE(whole.warnings.empty());

    const Outcome cut = tolerantRun(pattern, 1);
    int start = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(cut.lines.c_str(), "A\t1\tB\t1\t1\t%d\t%d\t", &start, &end), 2) << cut.lines;
    EXPECT_GT(start, 100);
    EXPECT_EQ(end, 25000);
    ASSERT_EQ(cut.warnings.size(), 1u);
    EXPECT_EQ(cut.warnings[0],
              "--tolerant: seeds whose backward extension reached the first marker still held and "
              "stopped there, where hap-ibd's may go on: 1");
}

}  // namespace
