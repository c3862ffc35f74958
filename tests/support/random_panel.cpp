#include "random_panel.h"

#include <vector>

#include "mosaic.h"

namespace corvan::testing {

namespace {

const char* const kOtherLines[] = {
    "COMMAND:\tmacs 10 1e5 -t .001",
    "SEED:\t42",
    "site:\t1\t0.1\t0.2\t0101",
    "SITE\t1\t0.1\t0.2\t0101",
    "SITE: \t1\t0.1\t0.2\t0101",
    "\tSITE:\t1\t0.1\t0.2\t0101",
    "TOTAL_SITES:\t7",
    "",
};

// The panel's own odds of a changed allele, uniform in percent from none to
// once in mutateEvery: some panels are pure mosaics, whose haplotypes agree
// over whole stretches.
int panelMutateEvery(Random& random, int mutateEvery) {
    if (mutateEvery == 0) return 0;
    const int percent = random.between(0, 100 / mutateEvery);
    return percent == 0 ? 0 : 100 / percent;
}

std::string siteField(Mosaic& mosaic, int k, std::vector<int>& codes) {
    mosaic.fill(k, codes);
    std::string field;
    for (const int code : codes) field += static_cast<char>('0' + code);
    return field;
}

}  // namespace

RandomPanel randomPanel(Random& random, const PanelShape& shape) {
    RandomPanel panel;
    panel.M = random.between(0, shape.maxHaplotypes);
    panel.t = random.between(1, shape.maxAlleles);
    const int sites = random.between(0, shape.maxSites);
    const int founders = random.between(1, shape.maxFounders);
    Mosaic mosaic(random, panel.M, founders,
                  std::vector<int>(static_cast<std::size_t>(sites), panel.t), shape.switchEvery,
                  panelMutateEvery(random, shape.mutateEvery));
    std::vector<int> codes(static_cast<std::size_t>(panel.M));

    bool lastIsSite = false;
    for (int k = 0; k < sites; ++k) {
        if (shape.oddLines && random.chance(20)) {
            panel.text += kOtherLines[random.below(8)];
            panel.text += '\n';
        }
        std::string field = siteField(mosaic, k, codes);
        if (shape.oddLines && random.chance(5))
            field.resize(static_cast<std::size_t>(random.between(0, panel.M)));
        const bool emptyFields = shape.oddLines && random.chance(10);
        panel.text +=
            emptyFields ? "SITE:\t\t\t\t" : "SITE:\t" + std::to_string(k) + "\t0.5\t0.25\t";
        panel.text += field;
        // An empty haplotype field is a field only when another one follows.
        if (field.empty() || (shape.oddLines && random.chance(10))) panel.text += "\textra\tfields";
        panel.text += '\n';
        lastIsSite = true;
    }
    panel.sites = sites;
    if (shape.oddLines && random.chance(20)) {
        panel.text += "TOTAL_SAMPLES:\t" + std::to_string(panel.M) + "\n";
        lastIsSite = false;
    }
    if (shape.oddLines && !panel.text.empty() && random.chance(10)) {
        panel.text.pop_back();  // the last line loses its line feed and is not read
        if (lastIsSite) --panel.sites;
    }
    return panel;
}

}  // namespace corvan::testing
