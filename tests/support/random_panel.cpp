#include "random_panel.h"

#include <vector>

namespace corvan::testing {

std::uint64_t Random::next() {
    // splitmix64: small, fast and the same on every platform.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

int Random::between(int low, int high) {
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<int>(next() % span);
}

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

// The alleles of one site: each haplotype copies the founder it descends
// from at this site, now and then with a mutation.
std::string siteField(Random& random, std::vector<int>& ancestry,
                      const std::vector<std::string>& founders, int k, int t, int percentMutated) {
    std::string field;
    for (int& founder : ancestry) {
        if (random.chance(15)) founder = random.between(0, static_cast<int>(founders.size()) - 1);
        char allele = founders[static_cast<std::size_t>(founder)][static_cast<std::size_t>(k)];
        if (random.chance(percentMutated))
            allele = static_cast<char>('0' + random.between(0, t - 1));
        field += allele;
    }
    return field;
}

}  // namespace

RandomPanel randomPanel(Random& random, const PanelShape& shape) {
    RandomPanel panel;
    panel.M = random.between(0, shape.maxHaplotypes);
    panel.t = random.between(1, shape.maxAlleles);
    const int sites = random.between(0, shape.maxSites);

    std::vector<std::string> founders(static_cast<std::size_t>(random.between(1, 4)));
    for (std::string& founder : founders) {
        for (int k = 0; k < sites; ++k)
            founder += static_cast<char>('0' + random.between(0, panel.t - 1));
    }
    std::vector<int> ancestry(static_cast<std::size_t>(panel.M));
    for (int& founder : ancestry)
        founder = random.between(0, static_cast<int>(founders.size()) - 1);
    const int percentMutated = random.between(0, 20);

    bool lastIsSite = false;
    for (int k = 0; k < sites; ++k) {
        if (shape.oddLines && random.chance(20)) {
            panel.text += kOtherLines[random.between(0, 7)];
            panel.text += '\n';
        }
        std::string field = siteField(random, ancestry, founders, k, panel.t, percentMutated);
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
