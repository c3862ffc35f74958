// The engine against the plain model on many random panels, byte for byte.
#include <gtest/gtest.h>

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

// Compares the two on count random panels of the given shape, each with N
// equal to the number of sites or larger.
void compareOnRandomPanels(Search search, const PanelShape& shape, int count, std::uint64_t seed) {
    Random random(seed);
    for (int i = 0; i < count; ++i) {
        const RandomPanel panel = randomPanel(random, shape);
        const int N = panel.sites + (random.chance(25) ? random.between(1, 3) : 0);
        for (const int L : lengthsToTry(search, panel.sites)) {
            const std::string expected = modelOutput(search, panel.text, panel.t, L, panel.M, N);
            const std::string actual = engineOutput(search, panel.text, panel.t, L, panel.M, N);
            ASSERT_EQ(actual, expected)
                << "panel " << i << " of seed " << seed << ": t = " << panel.t << ", L = " << L
                << ", M = " << panel.M << ", N = " << N << "\n"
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
