// The threaded sweep fed by a slow reader. A range is swept unsorted, its
// end state taken from its own sweep, only when the range before has been
// swept by the time a worker takes it: that depends on timing, and in the
// black-box runs it happens now and then. A reader that pauses after every
// range's records leaves the workers ahead of it all the time, so that
// nearly every range takes that path, as the sweep's count of such ranges
// shows; its output must be the one-thread sweep's, byte for byte, for
// each kind of search, and the segments it counts for each chromosome the
// lines written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parallel_sweep.h"
#include "random_vcf_case.h"
#include "segment_search.h"

namespace {

using namespace corvan::testing;
using corvan::RecordInput;
using corvan::SearchSettings;

// A random case's records as corvan-ibd's inputs hand them out; with a
// pause after every pauseEvery records, when it is not 0.
class CaseInput : public RecordInput {
public:
    CaseInput(const VcfCase& c, int pauseEvery)
        : RecordInput("case"), c_(c), pauseEvery_(pauseEvery) {
        for (const Sample& s : c.samples) samples_.add(s.name, s.ploidy);
        codes_.resize(static_cast<std::size_t>(c.M));
    }

    bool next() override {
        if (pauseEvery_ > 0 && read_ > 0 && read_ % pauseEvery_ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        while (chromosome_ < c_.chromosomes.size() &&
               record_ == c_.chromosomes[chromosome_].panel.codes.size()) {
            ++chromosome_;
            record_ = 0;
        }
        if (chromosome_ == c_.chromosomes.size()) return false;
        const Chromosome& chrom = c_.chromosomes[chromosome_];
        setChrom(chrom.vcfName.data(), chrom.vcfName.size());
        position_ = chrom.panel.position[record_];
        alleles_ = chrom.alleles[record_];
        const std::vector<int>& codes = chrom.panel.codes[record_];
        std::copy(codes.begin(), codes.end(), codes_.begin());
        ++record_;
        ++read_;
        return true;
    }
    long long bytesRead() const override { return 0; }

private:
    const VcfCase& c_;
    const int pauseEvery_;
    std::size_t chromosome_ = 0;
    std::size_t record_ = 0;
    int read_ = 0;
};

// The lines of text, in the ibd layout, by their chromosome column.
std::map<std::string, long long> linesByChromosome(const std::string& text) {
    std::map<std::string, long long> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string chrom;
        for (int column = 0; column < 5; ++column) std::getline(fields, chrom, '\t');
        ++lines[chrom];
    }
    return lines;
}

// Both outputs of a sweep of c, which takes the input, the settings, the
// outputs, the progress line and the summary, and the segments of each
// chromosome as the summary counts them; the ranges it swept unsorted added
// to unsorted when it is given.
template <class Sweep>
std::string linesOf(Sweep sweep, const VcfCase& c, const SearchSettings& settings,
                    int pauseEvery, int* unsorted = nullptr) {
    CaseInput input(c, pauseEvery);
    std::stringbuf out;
    std::stringbuf hbd;
    corvan::SegmentOutputs outputs;
    outputs.out = &out;
    outputs.hbd = &hbd;
    corvan::Progress progress(false, "test", -1, "segments");
    corvan::SearchSummary summary;
    sweep(input, settings, outputs, progress, summary);
    if (unsorted) *unsorted += summary.rangesSweptUnsorted;
    std::map<std::string, long long> segments = linesByChromosome(out.str());
    std::map<std::string, long long> hbdSegments = linesByChromosome(hbd.str());
    std::string counts = "--- segments\n";
    for (const corvan::ChromosomeSummary& chromosome : summary.chromosomes) {
        EXPECT_EQ(chromosome.written->segments, segments[chromosome.name]) << chromosome.name;
        EXPECT_EQ(chromosome.written->hbdSegments, hbdSegments[chromosome.name]) << chromosome.name;
        counts += chromosome.name + " " + std::to_string(chromosome.written->segments) + " " +
                  std::to_string(chromosome.written->hbdSegments) + "\n";
    }
    return out.str() + "--- hbd\n" + hbd.str() + counts;
}

TEST(SlowReader, RangesSweptUnsortedGiveTheOneThreadOutput) {
    Random random(27);
    PanelShape shape;
    shape.maxSamples = 8;
    shape.maxChromosomes = 3;
    shape.maxRecords = 60;
    shape.switchEvery = 15;
    shape.mutateEvery = 12;
    const char* const kinds[] = {"by sites", "by cM", "set-maximal"};
    int unsorted[3] = {0, 0, 0};  // ranges, of each kind of search
    for (int trial = 0; trial < 24; ++trial) {
        const VcfCase c = randomVcfCase(random, shape);
        SearchSettings settings;
        switch (trial % 3) {
            case 0:
                settings.thresholds.sitesGiven = true;
                settings.thresholds.minSites = random.between(1, 6);
                break;
            case 1:
                settings.thresholds.cMGiven = true;
                // Records are some 20 bp apart.
                settings.thresholds.minCM = 0.00002 * random.between(0, 5);
                break;
            case 2:
                settings.setMaximal = true;
                break;
        }
        settings.sweepingThreads = random.between(2, 4);
        settings.rangeSites = random.between(1, 6);
        ASSERT_EQ(linesOf(corvan::findSegmentsInParallel, c, settings, settings.rangeSites,
                          &unsorted[trial % 3]),
                  linesOf(corvan::findSegments, c, settings, 0))
            << "trial " << trial << ", " << settings.sweepingThreads << " threads, ranges of "
            << settings.rangeSites << " sites";
    }
    for (int kind = 0; kind < 3; ++kind) EXPECT_GT(unsorted[kind], 0) << kinds[kind];
}

}  // namespace
