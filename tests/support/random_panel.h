// Random panels in MaCS text form, for comparing the engine with the plain
// model. Haplotypes are mosaics of a few founders with mutations, so that
// long shared segments and large blocks occur even in small panels.
#ifndef CORVAN_TESTS_RANDOM_PANEL_H
#define CORVAN_TESTS_RANDOM_PANEL_H

#include <cstdint>
#include <string>

namespace corvan::testing {

struct PanelShape {
    int maxHaplotypes = 12;
    int maxSites = 15;
    int maxAlleles = 6;
    // Lines and fields that a MaCS file need not have but the format allows:
    // non-site lines among the sites, a sixth field, empty fields 2 to 4,
    // haplotype fields shorter than M, a last line without a line feed.
    bool oddLines = true;
};

struct RandomPanel {
    std::string text;
    int t = 0;
    int M = 0;
    int sites = 0;  // site lines that count: a last line without a line feed does not
};

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A number from low to high, both included.
    int between(int low, int high);
    bool chance(int percent) { return between(1, 100) <= percent; }

private:
    std::uint64_t state_;
};

RandomPanel randomPanel(Random& random, const PanelShape& shape);

}  // namespace corvan::testing

#endif
