// corvan-ibd against the plain model of segments, on random small panels
// written as VCF and as BCF: several chromosomes, haploid and diploid
// samples, multi-allelic records, equal positions, random maps (reached
// and overshot at both ends) and random thresholds. Every line of the .ibd
// output and of the homozygosity file must be the model's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "plain_segments.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;
using corvan_model::PlainSegment;
using corvan_model::PlainThresholds;

struct Case : VcfCase {
    bool cMGiven = false;
    PlainThresholds thresholds;
};

Case randomCase(Random& random, const PanelShape& shape) {
    Case c;
    static_cast<VcfCase&>(c) = randomVcfCase(random, shape);
    do {
        c.thresholds = PlainThresholds{};
        if (random.between(0, 2) == 0) c.thresholds.minSites = random.between(0, 6);
        if (random.between(0, 2) == 0) c.thresholds.minBp = random.between(0, 80);
        c.cMGiven = c.withMap && random.between(0, 2) > 0;
        if (c.cMGiven) c.thresholds.minCM = random.between(0, 60) / 10.0;
        if (c.withMap && !c.cMGiven) c.thresholds.minCM = 2;  // the default with a map
    } while (!c.withMap && c.thresholds.minSites < 0 && c.thresholds.minBp < 0);
    return c;
}

// The options of the case's thresholds and map.
std::vector<std::string> options(const Case& c) {
    std::vector<std::string> args;
    if (c.withMap) args.insert(args.end(), {"--map", "panel.map"});
    char number[32];
    if (c.cMGiven) {
        std::snprintf(number, sizeof number, "%g", c.thresholds.minCM);
        args.insert(args.end(), {"--min-cm", number});
    }
    if (c.thresholds.minBp >= 0) args.insert(args.end(), {"--min-bp", std::to_string(c.thresholds.minBp)});
    if (c.thresholds.minSites >= 0) {
        args.insert(args.end(), {"--min-sites", std::to_string(c.thresholds.minSites)});
    }
    return args;
}

// The number of random cases of the shape, from the seed.
struct IbdCase {
    const char* name;
    PanelShape shape;
    int rounds;
    std::uint64_t seed;
};

// Many diploid samples, mostly phased: most records' lines are d|d alone,
// which the decoder reads eight samples at a time, and the others leave
// that path at any sample.
PanelShape widePhasedPanels() {
    PanelShape wide;
    wide.maxSamples = 40;
    wide.haploidOdds = 40;
    wide.unphasedOdds = 150;
    return wide;
}

const IbdCase kCases[] = {
    {"SmallPanels", PanelShape{}, 300, 20261221},
    {"WidePhasedPanels", widePhasedPanels(), 80, 20261222},
};

void PrintTo(const IbdCase& c, std::ostream* os) { *os << c.name; }

class IbdDifferential : public ::testing::TestWithParam<IbdCase> {};

TEST_P(IbdDifferential, VcfAndBcfGiveTheModelsSegments) {
    const IbdCase& param = GetParam();
    Random random(param.seed);
    const std::string dir = makeTempDir();
    for (int round = 0; round < param.rounds; ++round) {
        const Case c = randomCase(random, param.shape);
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainSegments(chrom.panel, c.thresholds));
        }
        ASSERT_EQ(vcfAndBcfDifferences(CORVAN_IBD_PATH, dir, random, c, options(c), segments), "")
            << "round " << round << " of seed " << param.seed;
    }
}

INSTANTIATE_TEST_SUITE_P(RandomCases, IbdDifferential, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IbdCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
