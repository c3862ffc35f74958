// The engine against the plain model on many random panels, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PBWT.h"
#include "plain_model.h"
#include "random_panel.h"
#include "run_program.h"

namespace {

enum class Search { longMatches, setMaxMatches };

struct Run {
    int t, L, M, N;
};

// What the PBWT class writes to std::cout for the panel in path.
std::string engineOutput(Search search, const std::string& path, const Run& run) {
    std::ifstream input(path);
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    PBWT pbwt;
    if (search == Search::longMatches) {
        pbwt.findLongMatches(input, run.t, run.L, run.M, run.N);
    } else {
        pbwt.findSetMaxMatches(input, run.t, run.M, run.N);
    }
    std::cout.rdbuf(saved);
    return out.str();
}

std::string modelOutput(Search search, const std::string& text, const Run& run) {
    std::istringstream in(text);
    std::ostringstream out;
    if (search == Search::longMatches) {
        plain_model::longMatches(in, out, run.t, run.L, run.M, run.N);
    } else {
        plain_model::setMaxMatches(in, out, run.t, run.M, run.N);
    }
    return out.str();
}

// Every L from -1 to sites + 1 for a short panel; for a long one, the
// lengths at both ends of that range and a few between.
std::vector<int> lengthsToTry(Search search, int sites) {
    if (search == Search::setMaxMatches) return {0};
    std::vector<int> lengths;
    if (sites <= 20) {
        for (int L = -1; L <= sites + 1; ++L) lengths.push_back(L);
    } else {
        // Short lengths print nearly every pair at every site of a long panel.
        lengths = {8, 20, 60, 200, sites / 2, sites - 1, sites, sites + 1};
    }
    return lengths;
}

// Compares the two on count random panels of the given shape, each with N
// equal to the number of sites or larger.
void compareOnRandomPanels(Search search, const PanelShape& shape, int count,
                           std::uint64_t seed) {
    Random random(seed);
    const std::string path = makeTempDir() + "/panel.macs";
    for (int i = 0; i < count; ++i) {
        const RandomPanel panel = randomPanel(random, shape);
        writeFile(path, panel.text);
        Run run{panel.t, 0, panel.M, panel.sites + (random.chance(25) ? random.between(1, 3) : 0)};
        for (const int L : lengthsToTry(search, panel.sites)) {
            run.L = L;
            const std::string expected = modelOutput(search, panel.text, run);
            const std::string actual = engineOutput(search, path, run);
            ASSERT_EQ(actual, expected) << "panel " << i << " of seed " << seed << ": t = " << run.t
                                        << ", L = " << run.L << ", M = " << run.M
                                        << ", N = " << run.N << "\n"
                                        << panel.text;
        }
    }
}

TEST(Differential, LongMatchesOnSmallPanels) {
    compareOnRandomPanels(Search::longMatches, PanelShape{}, 2000, 1);
}

TEST(Differential, SetMaxMatchesOnSmallPanels) {
    compareOnRandomPanels(Search::setMaxMatches, PanelShape{}, 3000, 2);
}

// Larger panels reach long runs, deep stacks of run maxima and many alleles.
TEST(Differential, LongMatchesOnLargePanels) {
    PanelShape shape;
    shape.maxHaplotypes = 200;
    shape.maxSites = 3000;
    shape.maxAlleles = 70;
    compareOnRandomPanels(Search::longMatches, shape, 20, 3);
}

TEST(Differential, SetMaxMatchesOnLargePanels) {
    PanelShape shape;
    shape.maxHaplotypes = 200;
    shape.maxSites = 3000;
    shape.maxAlleles = 70;
    compareOnRandomPanels(Search::setMaxMatches, shape, 20, 4);
}

}  // namespace
