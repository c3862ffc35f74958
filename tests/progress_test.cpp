// The text of the progress line: where the reading is, the share of the
// input read, the rate, and what is left out where the terminal is narrow.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"

namespace {

using corvan::Progress;
using corvan::ProgressCounts;

ProgressCounts countsAt(const std::string& chrom, long long position, long long bytes) {
    ProgressCounts counts;
    counts.sites = 1200;
    counts.haplotypes = 5000;
    counts.bytes = bytes;
    counts.lines = 12;
    counts.chrom = chrom;
    counts.position = position;
    return counts;
}

TEST(ProgressLine, ShowsThePlaceTheShareReadAndTheRate) {
    Progress progress(false, "corvan-ibd", -1, "segments");
    const ProgressCounts counts = countsAt("chr20", 1234567, 45000000);
    EXPECT_EQ(progress.line(counts, 10, 200),
              "corvan-ibd: chr20:1234567, 1200 sites, 5000 haplotypes, 45.0 MB read at 4.5 MB/s, "
              "12 segments");
    progress.setInputBytes(100000000);
    EXPECT_EQ(progress.line(counts, 10, 200),
              "corvan-ibd: chr20:1234567, 1200 sites, 5000 haplotypes, 45% of 100.0 MB read at "
              "4.5 MB/s, 12 segments");
}

// Below 1 MB/s the rate is in kB/s: in MB/s it would show as 0.
TEST(ProgressLine, ASlowRateIsInKilobytes) {
    Progress progress(false, "corvan", 9000, "MATCH lines");
    EXPECT_EQ(
        progress.line(countsAt("", 0, 280000), 1, 200),
        "corvan: 1200 of 9000 sites, 5000 haplotypes, 0.3 MB read at 280 kB/s, 12 MATCH lines");
    EXPECT_EQ(
        progress.line(countsAt("", 0, 1500000), 1, 200),
        "corvan: 1200 of 9000 sites, 5000 haplotypes, 1.5 MB read at 1.5 MB/s, 12 MATCH lines");
}

TEST(ProgressLine, LeavesOutWhatDoesNotFit) {
    Progress progress(false, "corvan-ibd", -1, "segments");
    progress.setInputBytes(100000000);
    const ProgressCounts counts = countsAt("chr20", 1234567, 45000000);
    const std::string head = "corvan-ibd: chr20:1234567, 1200 sites";
    const std::string read = ", 45% of 100.0 MB read";
    const std::string tail = ", 12 segments";
    // The line without the haplotypes has 84 characters: it needs 85 columns.
    EXPECT_EQ(progress.line(counts, 10, 85), head + read + " at 4.5 MB/s" + tail);
    EXPECT_EQ(progress.line(counts, 10, 84), head + read + tail);
    EXPECT_EQ(progress.line(counts, 10, 60), head + tail);
    EXPECT_EQ(progress.line(counts, 10, 20), head.substr(0, 19));
}

}  // namespace
