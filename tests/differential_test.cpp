// The engine against the plain model on many random panels, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "random_panel.h"
#include "search_output.h"

namespace {

using namespace corvan::testing;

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

// Larger panels reach long runs, deep stacks of run maxima and many alleles.
PanelShape largePanels() {
    PanelShape shape;
    shape.maxHaplotypes = 200;
    shape.maxSites = 3000;
    shape.maxAlleles = 70;
    return shape;
}

// count random panels of the shape, from the seed, each searched with N
// equal to the number of sites or larger.
struct DifferentialCase {
    const char* name;
    Search search;
    PanelShape shape;
    int count;
    std::uint64_t seed;
};

const DifferentialCase kCases[] = {
    {"LongMatchesOnSmallPanels", Search::longMatches, PanelShape{}, 2000, 1},
    {"SetMaxMatchesOnSmallPanels", Search::setMaxMatches, PanelShape{}, 3000, 2},
    {"LongMatchesOnLargePanels", Search::longMatches, largePanels(), 20, 3},
    {"SetMaxMatchesOnLargePanels", Search::setMaxMatches, largePanels(), 20, 4},
};

void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.name; }

class Differential : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(Differential, EngineWritesTheModelsLines) {
    const DifferentialCase& c = GetParam();
    Random random(c.seed);
    for (int i = 0; i < c.count; ++i) {
        const RandomPanel panel = randomPanel(random, c.shape);
        const int N = panel.sites + (random.chance(25) ? random.between(1, 3) : 0);
        for (const int L : lengthsToTry(c.search, panel.sites)) {
            const std::string expected = modelOutput(c.search, panel.text, panel.t, L, panel.M, N);
            const std::string actual = engineOutput(c.search, panel.text, panel.t, L, panel.M, N);
            ASSERT_EQ(actual, expected)
                << "panel " << i << " of seed " << c.seed << ": t = " << panel.t << ", L = " << L
                << ", M = " << panel.M << ", N = " << N << "\n"
                << panel.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RandomPanels, Differential, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DifferentialCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
