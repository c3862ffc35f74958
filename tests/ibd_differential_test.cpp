// corvan-ibd against the plain model of segments, on random small panels
// written as VCF and as BCF: several chromosomes, haploid and diploid
// samples, multi-allelic records, equal positions, random maps (reached
// and overshot at both ends) and random thresholds. Every line of the .ibd
// output and of the homozygosity file must be the model's.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "plain_segments.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using corvan_model::PlainSegment;
using corvan_model::PlainThresholds;

struct Case : VcfCase {
    bool cMGiven = false;
    PlainThresholds thresholds;
};

Case randomCase(std::mt19937& rng) {
    Case c;
    static_cast<VcfCase&>(c) = randomVcfCase(rng, PanelShape{});
    do {
        c.thresholds = PlainThresholds{};
        if (uniform(rng, 0, 2) == 0) c.thresholds.minSites = uniform(rng, 0, 6);
        if (uniform(rng, 0, 2) == 0) c.thresholds.minBp = uniform(rng, 0, 80);
        c.cMGiven = c.withMap && uniform(rng, 0, 2) > 0;
        if (c.cMGiven) c.thresholds.minCM = uniform(rng, 0, 60) / 10.0;
        if (c.withMap && !c.cMGiven) c.thresholds.minCM = 2;  // the default with a map
    } while (!c.withMap && c.thresholds.minSites < 0 && c.thresholds.minBp < 0);
    return c;
}

void expectedLines(const Case& c, std::vector<std::string>& ibd, std::vector<std::string>& hbd) {
    std::vector<std::vector<PlainSegment>> segments;
    for (const Chromosome& chrom : c.chromosomes) {
        segments.push_back(corvan_model::plainSegments(chrom.panel, c.thresholds));
    }
    ibdLines(c, segments, ibd, hbd);
}

std::vector<std::string> arguments(const Case& c, const std::string& input) {
    std::vector<std::string> args = {"-i", input, "-o", "out.ibd", "--hbd", "out.hbd"};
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

TEST(IbdDifferential, VcfAndBcfGiveTheModelsSegments) {
    std::mt19937 rng(20261221);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 300; ++round) {
        const Case c = randomCase(rng);
        writeFile(dir + "/panel.vcf", vcfText(rng, c));
        writeFile(dir + "/panel.map", mapText(c));
        ASSERT_TRUE(writeBcf(dir + "/panel.vcf", dir + "/panel.bcf"));
        std::vector<std::string> ibd, hbd;
        expectedLines(c, ibd, hbd);
        for (const char* input : {"panel.vcf", "panel.bcf"}) {
            const std::vector<std::string> args = arguments(c, input);
            std::string shown;
            for (const std::string& arg : args) shown += " " + arg;
            const ProgramRun run = runProgram(CORVAN_IBD_PATH, args, dir);
            ASSERT_EQ(run.status, 0) << "round " << round << " " << input << ": " << run.err;
            ASSERT_EQ(sortedLines(readFile(dir + "/out.ibd")), ibd)
                << "round " << round << ":" << shown << "\n" << readFile(dir + "/panel.vcf") << readFile(dir + "/panel.map");
            ASSERT_EQ(sortedLines(readFile(dir + "/out.hbd")), hbd)
                << "round " << round << ":" << shown << "\n" << readFile(dir + "/panel.vcf") << readFile(dir + "/panel.map");
        }
    }
}

}  // namespace
