// Simulates families on a panel, for measuring how well relatives are found:
// founders take unrelated haplotype pairs from a gen_panel mosaic panel, and
// every child gets one gamete of each parent, made by meiosis with
// crossovers as a Poisson process along the genetic map. The same seed
// gives the same pedigree, the same crossovers and the same bytes.
//
// Each family has four generations: a couple and their three children, who
// have children with unrelated partners (the first and second child with two
// partners each, making half siblings), and four grandchildren who have
// children of their own. Between them are parent-offspring pairs, full and
// half siblings, grandparents, aunts and uncles, first cousins, second
// cousins and more; --unrelated founders belong to no family.
//
//   pedigree_sim --truth FILE [pedigree options]
//     the true relationship of every pair of relatives: kinship, the chance
//     of sharing one and two haplotypes (k1, k2) and the degree; every other
//     pair is unrelated.
//   pedigree_sim --chrom N --gen-panel PATH --map-out FILE [options] > chrN.vcf
//     chromosome N as phased VCF on standard output, and its map (PLINK
//     layout) in FILE.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Printed alone for --help, and appended to the message when the arguments are wrong. The 24
// people of a family are 11 founders and 13 children, so the defaults give 100 * 24 + 1000 = 3400
// samples, of whom 100 * 11 + 1000 = 2100 are founders.
const char kUsage[] =
    "usage: pedigree_sim --truth FILE | --chrom N --gen-panel PATH --map-out FILE [options]\n"
    "  --families F         families of 24 (default 100)\n"
    "  --unrelated U        founders outside every family (default 1000)\n"
    "  --seed S             seed of the pedigree, the panel and the crossovers (default 1)\n"
    "  --chrom N            write chromosome N (1 to 22) as phased VCF on standard output\n"
    "  --scale X            chromosome lengths (about 3,540 cM over 22) times X (default 1)\n"
    "  --markers-per-cm M   markers per cM (default 300)\n"
    "  --ancestors A        gen_panel --founders: the haplotypes the panel is a mosaic of\n"
    "                       (default 4000)\n"
    "  --switch-cm C        gen_panel --switch-every, in cM: the length of a mosaic's\n"
    "                       pieces (default 1)\n"
    "  --gen-panel PATH     the gen_panel program\n"
    "  --map-out FILE       the chromosome's genetic map, PLINK layout\n"
    "  --truth FILE         write the relationships of the pairs of relatives\n";

// Sex-averaged lengths of the human autosomes in cM, rounded.
const double kChromosomeCM[22] = {286, 269, 223, 214, 204, 192, 187, 168, 166, 181, 158,
                                  175, 126, 119, 141, 134, 128, 117, 108, 108, 62,  72};

struct Options {
    int families = 100;
    int unrelated = 1000;
    std::uint64_t seed = 1;
    int chrom = 0;
    double scale = 1;
    double markersPerCM = 300;
    int ancestors = 4000;
    double switchCM = 1;
    std::string genPanel;
    std::string mapOut;
    std::string truth;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "pedigree_sim: %s\n", message.c_str());
    std::exit(1);
}

// Accepts a whole argument that is a number of at least 0. The test of *end rejects trailing text
// such as "12x", errno catches values out of range, and !(value >= 0) rejects NaN as well as
// negative numbers. errno is cleared first because strtod sets it on an error but does not reset
// it on success.
double number(const char* text, const char* option) {
    char* end;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end || errno || !(value >= 0)) fail(std::string("bad number for ") + option);
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // Apart from the help options, which are handled above, every option takes a value, so
        // this is tested before the name is looked up.
        if (i + 1 >= argc) fail("missing value after " + option + "\n" + kUsage);
        const char* value = argv[++i];
        if (option == "--families") o.families = static_cast<int>(number(value, "--families"));
        else if (option == "--unrelated") o.unrelated = static_cast<int>(number(value, "--unrelated"));
        else if (option == "--seed") o.seed = static_cast<std::uint64_t>(number(value, "--seed"));
        else if (option == "--chrom") o.chrom = static_cast<int>(number(value, "--chrom"));
        else if (option == "--scale") o.scale = number(value, "--scale");
        else if (option == "--markers-per-cm") o.markersPerCM = number(value, "--markers-per-cm");
        else if (option == "--ancestors") o.ancestors = static_cast<int>(number(value, "--ancestors"));
        else if (option == "--switch-cm") o.switchCM = number(value, "--switch-cm");
        else if (option == "--gen-panel") o.genPanel = value;
        else if (option == "--map-out") o.mapOut = value;
        else if (option == "--truth") o.truth = value;
        else fail("unknown option " + option + "\n" + kUsage);
    }
    // Chromosome 0 stands for "not asked for", so an explicit --chrom 0 counts as leaving the
    // option out.
    if (o.truth.empty() && o.chrom == 0) fail(std::string("give --truth or --chrom\n") + kUsage);
    // Keeps the index chrom - 1 within the 22 entries of kChromosomeCM.
    if (o.chrom < 0 || o.chrom > 22) fail("--chrom must be from 1 to 22");
    if (o.chrom && (o.genPanel.empty() || o.mapOut.empty())) {
        fail("--chrom needs --gen-panel and --map-out");
    }
    if (o.ancestors < 2) fail("--ancestors must be at least 2");
    return o;
}

// One person of the pedigree; parents come before their children.
struct Person {
    std::string name;
    int father = -1;  // -1: a founder
    // Set together with father by addChild, so testing father alone is enough to tell a founder
    // from a child.
    int mother = -1;
    // Partners who marry in get the generation of the person they marry; the truth table uses the
    // difference between two people to name their relationship.
    int generation = 0;
    int family = -1;  // -1: no family
    // Counts from 0 over founders only, so it differs from the index in people(). Founder n owns
    // panel haplotypes 2n and 2n + 1.
    int founder = -1;  // founders: the number of their panel haplotype pair
};

// Holds everyone in one vector: family after family, each in one unbroken run, then the unrelated
// founders. Three users depend on that order: Kinship::phi takes the higher index as the younger
// person, writeTruth stops at the first person of another family, and writeChromosome fills
// parents before children. No random numbers are drawn here, so the people depend on --families
// and --unrelated alone.
class Pedigree {
public:
    explicit Pedigree(const Options& o) {
        for (int f = 0; f < o.families; ++f) addFamily(f);
        for (int u = 0; u < o.unrelated; ++u) {
            char name[32];
            std::snprintf(name, sizeof name, "u%05d", u);
            addFounder(name, 0, -1);
        }
    }
    const std::vector<Person>& people() const { return people_; }
    int founders() const { return founders_; }

private:
    // Returns the index in people_, which addChild takes for a parent, and not the founder number.
    int addFounder(const std::string& name, int generation, int family) {
        Person p;
        p.name = name;
        p.generation = generation;
        p.family = family;
        p.founder = founders_++;
        people_.push_back(p);
        return static_cast<int>(people_.size()) - 1;
    }
    // Both parents must already be in people_. Generation and family are taken from the father,
    // which suffices because addFamily pairs people of the same generation and family.
    int addChild(const std::string& name, int father, int mother) {
        Person p;
        p.name = name;
        p.father = father;
        p.mother = mother;
        p.generation = people_[father].generation + 1;
        p.family = people_[father].family;
        people_.push_back(p);
        return static_cast<int>(people_.size()) - 1;
    }
    // The order of the calls is the order of the samples in the output. D1 and D1b share both
    // parents, while H1 shares only C1 with them and is their half sibling. E1 and E1b are first
    // cousins through D1 and D1b; E1 and E2 are second cousins, because D1 and D2 are first
    // cousins.
    void addFamily(int f) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "f%03d-", f);
        const std::string at = prefix;
        const int a = addFounder(at + "A", 0, f);
        const int b = addFounder(at + "B", 0, f);
        const int c1 = addChild(at + "C1", a, b);
        const int c2 = addChild(at + "C2", a, b);
        const int c3 = addChild(at + "C3", a, b);
        const int s1 = addFounder(at + "S1", 1, f);
        const int s1b = addFounder(at + "S1b", 1, f);
        const int s2 = addFounder(at + "S2", 1, f);
        const int s2b = addFounder(at + "S2b", 1, f);
        const int s3 = addFounder(at + "S3", 1, f);
        const int d1 = addChild(at + "D1", c1, s1);
        const int d1b = addChild(at + "D1b", c1, s1);
        addChild(at + "H1", c1, s1b);
        const int d2 = addChild(at + "D2", c2, s2);
        addChild(at + "H2", c2, s2b);
        const int d3 = addChild(at + "D3", c3, s3);
        const int t1 = addFounder(at + "T1", 2, f);
        const int t1b = addFounder(at + "T1b", 2, f);
        const int t2 = addFounder(at + "T2", 2, f);
        const int t3 = addFounder(at + "T3", 2, f);
        addChild(at + "E1", d1, t1);
        addChild(at + "E1b", d1b, t1b);
        addChild(at + "E2", d2, t2);
        addChild(at + "E3", d3, t3);
    }

    std::vector<Person> people_;
    int founders_ = 0;
};

// --truth: kinship by the recursion phi(i, j) = (phi(father_i, j) +
// phi(mother_i, j)) / 2 for i younger than j, phi(i, i) = 1/2 (no one is
// inbred), and the chance of sharing both haplotypes k2(i, j) =
// phi(f_i, f_j) phi(m_i, m_j) + phi(f_i, m_j) phi(m_i, f_j) (0 when either is
// a founder), within each family.
class Kinship {
public:
    explicit Kinship(const std::vector<Person>& people) : people_(people) {}

    // Walks up from the younger person until both sides meet in one person or a founder is
    // reached. For the siblings C1 and C2 it averages phi(A, C1) and phi(B, C1); each of these is
    // (1/2 + 0) / 2 = 1/4, so the result is 1/4. The results are sums and halves of powers of two,
    // exact in a double, which is what lets relationshipOf compare them with ==.
    double phi(int i, int j) const {
        if (i == j) return 0.5;
        if (i < j) std::swap(i, j);  // i is the younger one
        const Person& p = people_[i];
        // A founder who is the younger of the two has no ancestor in common with anyone listed
        // earlier, so the recursion ends here. It must follow the i == j test, or a founder's
        // kinship with himself would be 0.
        if (p.father < 0 || people_[j].family != p.family) return 0;
        return (phi(p.father, j) + phi(p.mother, j)) / 2;
    }
    // Full siblings with founder parents A and B get 1/2 * 1/2 + 0 * 0 = 1/4. For parent and
    // child, such as C1 and D1, each product has a factor 0 because S1 is unrelated to A and B, so
    // the result is 0.
    double k2(int i, int j) const {
        const Person& p = people_[i];
        const Person& q = people_[j];
        if (p.father < 0 || q.father < 0) return 0;
        return phi(p.father, q.father) * phi(p.mother, q.mother) +
               phi(p.father, q.mother) * phi(p.mother, q.father);
    }

private:
    const std::vector<Person>& people_;
};

// Kinship alone does not settle the name. At 1/4 a k2 above 0 separates full siblings from parent
// and child; below that the generation gap is the index into the names. Kinship 1/8 with a gap of
// 1 is avuncular, with a gap of 2 a grandparent.
std::string relationshipOf(double phi, double k2, int generations) {
    if (phi == 0.25) return k2 > 0 ? "full-siblings" : "parent-offspring";
    const char* byGenerations[4] = {nullptr, nullptr, nullptr, nullptr};
    if (phi == 0.125) {
        byGenerations[0] = "half-siblings";
        byGenerations[1] = "avuncular";
        byGenerations[2] = "grandparent";
    } else if (phi == 0.0625) {
        byGenerations[0] = "first-cousins";
        byGenerations[1] = "half-avuncular";
        byGenerations[2] = "great-avuncular";
        byGenerations[3] = "great-grandparent";
    } else if (phi == 0.03125) {
        byGenerations[0] = "half-first-cousins";
        byGenerations[1] = "first-cousins-once-removed";
        byGenerations[2] = "half-great-avuncular";
    } else if (phi == 0.015625) {
        byGenerations[0] = "second-cousins";
        byGenerations[1] = "half-first-cousins-once-removed";
    }
    // The bound keeps a gap of four or more generations from reading past the array; a null entry
    // is a combination without a name and becomes "other".
    const char* name = generations < 4 ? byGenerations[generations] : nullptr;
    return name ? name : "other";
}

void writeTruth(const Pedigree& pedigree, const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) fail("cannot create " + path + ": " + std::strerror(errno));
    const std::vector<Person>& people = pedigree.people();
    const Kinship kinship(people);
    std::fprintf(out, "sample1\tsample2\trelationship\tkinship\tk1\tk2\tdegree\n");
    for (int i = 0; i < static_cast<int>(people.size()); ++i) {
        // The family test ends the loop at once for unrelated founders, whose family is -1. They
        // would otherwise count as one large family and be compared pair by pair.
        for (int j = i + 1; j < static_cast<int>(people.size()) && people[i].family >= 0; ++j) {
            if (people[j].family != people[i].family) break;
            const double phi = kinship.phi(i, j);
            // Couples and in-laws belong to one family but share no ancestor. Skipping them also
            // keeps log2 away from 0.
            if (phi == 0) continue;
            const double k2 = kinship.k2(i, j);
            // Each degree halves the kinship: 1/4 gives 2 - 1 = 1, 1/8 gives 2, and second cousins
            // at 1/64 give 6 - 1 = 5.
            const int degree = static_cast<int>(std::lround(-std::log2(phi) - 1));
            // k1 follows from phi = k1 / 4 + k2 / 2. Full siblings get 4 * 0.25 - 2 * 0.25 = 0.5,
            // parent and child get 1 - 0 = 1.
            std::fprintf(out, "%s\t%s\t%s\t%.6f\t%.6f\t%.6f\t%d\n", people[i].name.c_str(),
                         people[j].name.c_str(),
                         relationshipOf(phi, k2, std::abs(people[i].generation - people[j].generation))
                             .c_str(),
                         phi, 4 * phi - 2 * k2, k2, degree);
        }
    }
    // Closing writes out what is still buffered, so a write error may show up only here.
    if (std::fclose(out) != 0) fail("error writing " + path);
}

// The genetic map of one chromosome: 1 Mb windows whose rates vary around
// 1 cM per Mb (log-normal), scaled to the chromosome's length, and the
// markers evenly spaced in base pairs.
struct Chromosome {
    int number = 0;
    double lengthCM = 0;
    // Window boundaries, one more than there are windows, starting at base 1; mapCM holds the
    // genetic position of the same entry.
    std::vector<int> mapBp;
    std::vector<double> mapCM;
    // Ascending, with the genetic position of the same marker in markerCM, which meiosis searches
    // by bisection.
    std::vector<int> markerBp;
    std::vector<double> markerCM;
};

// Draws one rate per window from the shared generator, so the number of windows affects the
// crossovers drawn afterwards.
Chromosome makeChromosome(const Options& o, std::mt19937_64& random) {
    Chromosome c;
    c.number = o.chrom;
    c.lengthCM = kChromosomeCM[o.chrom - 1] * o.scale;
    const double spanBp = c.lengthCM * 1e6;
    // Rounds up and keeps at least one window: chromosome 21 at scale 0.01 is 0.62 cM, or 620,000
    // bases, and gets a single one.
    const int windows = std::max(1, static_cast<int>(std::ceil(spanBp / 1e6)));
    std::lognormal_distribution<double> rate(0, 0.8);
    std::vector<double> rates(windows);
    double total = 0;
    for (double& r : rates) total += (r = rate(random));
    c.mapBp.push_back(1);
    c.mapCM.push_back(0);
    for (int w = 0; w < windows; ++w) {
        // Each boundary is computed from the whole span rather than added to the one before, so
        // rounding errors do not pile up.
        c.mapBp.push_back(1 + static_cast<int>(std::lround(spanBp * (w + 1) / windows)));
        // Dividing by the total makes the windows add up to lengthCM, whatever rates were drawn.
        c.mapCM.push_back(c.mapCM.back() + c.lengthCM * rates[w] / total);
    }
    const int markers = std::max(2, static_cast<int>(std::lround(c.lengthCM * o.markersPerCM)));
    // The window of the current marker. It only moves forward, because the marker positions
    // ascend.
    std::size_t k = 0;
    for (int m = 0; m < markers; ++m) {
        // Each marker sits in the middle of its equal slice. With 300 markers per cM a slice is
        // about 3333.3 bases, so the first marker is at 1 + 1666 = 1667.
        const int bp = 1 + static_cast<int>((m + 0.5) * spanBp / markers);
        while (k + 2 < c.mapBp.size() && c.mapBp[k + 1] <= bp) ++k;
        // The rate is constant inside a window, so the genetic position is interpolated linearly
        // between its two boundaries.
        const double share = static_cast<double>(bp - c.mapBp[k]) / (c.mapBp[k + 1] - c.mapBp[k]);
        c.markerBp.push_back(bp);
        c.markerCM.push_back(c.mapCM[k] + share * (c.mapCM[k + 1] - c.mapCM[k]));
    }
    return c;
}

// Writes the window boundaries only, not the markers. Linear interpolation between them gives back
// the marker positions in cM, up to the six decimals printed.
void writeMap(const Chromosome& c, const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) fail("cannot create " + path + ": " + std::strerror(errno));
    for (std::size_t i = 0; i < c.mapBp.size(); ++i) {
        std::fprintf(out, "%d\tw%zu\t%.6f\t%d\n", c.number, i, c.mapCM[i], c.mapBp[i]);
    }
    if (std::fclose(out) != 0) fail("error writing " + path);
}

// A gamete: the parent's haplotype it starts on, and the markers at which
// it crosses over to the other.
struct Gamete {
    int first = 0;
    // Ascending marker indexes, each the first marker after a crossover. An index may repeat, and
    // may equal the number of markers.
    std::vector<int> switches;
    std::size_t next = 0;  // the next switch, while the markers are written
    // Which of the parent's two haplotypes is being copied, 0 or 1; it flips at each switch.
    int current = 0;
};

Gamete meiosis(const Chromosome& c, std::mt19937_64& random) {
    Gamete g;
    g.first = g.current = static_cast<int>(random() & 1);
    // The mean is the length in Morgans, so 286 cM gives 2.86 crossovers on average. A Poisson
    // count with uniformly drawn places is the Poisson process along the map.
    const int crossovers = std::poisson_distribution<int>(c.lengthCM / 100)(random);
    std::uniform_real_distribution<double> where(0, c.lengthCM);
    for (int i = 0; i < crossovers; ++i) {
        const double cM = where(random);
        // A crossover past the last marker gets the index markerCM.size(), which the writer never
        // reaches. Two crossovers between the same neighbouring markers get equal indexes and
        // cancel out.
        g.switches.push_back(static_cast<int>(
            std::upper_bound(c.markerCM.begin(), c.markerCM.end(), cM) - c.markerCM.begin()));
    }
    // The places are drawn in no order, but the writer takes switches from the front and stops at
    // the first one still ahead.
    std::sort(g.switches.begin(), g.switches.end());
    return g;
}

// alleles holds two characters per person in the order of people, from the father and then from
// the mother for a child. line is passed in so that its memory is reused from marker to marker.
void writeRecord(const Chromosome& c, int marker, const std::vector<Person>& people,
                 const std::vector<char>& alleles, std::vector<char>& line) {
    char head[96];
    const int n = std::snprintf(head, sizeof head, "%d\t%d\t.\tA\tG\t.\tPASS\t.\tGT", c.number,
                                c.markerBp[marker]);
    line.assign(head, head + n);
    for (std::size_t p = 0; p < people.size(); ++p) {
        const char text[4] = {'\t', alleles[2 * p], '|', alleles[2 * p + 1]};
        line.insert(line.end(), text, text + 4);
    }
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) fail("error writing the VCF");
}

void writeChromosome(const Options& o, const Pedigree& pedigree) {
    // Gives each chromosome its own random stream under one seed: seed 1 and chromosome 2 start
    // from 1000005. The panel command below is given the same number.
    std::mt19937_64 random(o.seed * 1000003 + static_cast<std::uint64_t>(o.chrom));
    const Chromosome c = makeChromosome(o, random);
    writeMap(c, o.mapOut);
    const std::vector<Person>& people = pedigree.people();
    // Two per person, from the father at 2p and from the mother at 2p + 1. Those of founders stay
    // empty, as founders copy the panel.
    std::vector<Gamete> gametes(2 * people.size());
    for (std::size_t p = 0; p < people.size(); ++p) {
        if (people[p].father >= 0) {
            gametes[2 * p] = meiosis(c, random);
            gametes[2 * p + 1] = meiosis(c, random);
        }
    }
    const int markers = static_cast<int>(c.markerBp.size());
    const int haplotypes = 2 * pedigree.founders();
    // The switch length is converted from cM to markers and kept at 1 or more: 1 cM at 300 markers
    // per cM becomes 300.
    const std::string command =
        o.genPanel + " --mode mosaic -m " + std::to_string(haplotypes) + " -n " +
        std::to_string(markers) + " -t 2 --seed " + std::to_string(o.seed * 1000003 + o.chrom) +
        " --founders " + std::to_string(o.ancestors) + " --switch-every " +
        std::to_string(std::max(1L, std::lround(o.switchCM * o.markersPerCM)));
    std::FILE* panel = popen(command.c_str(), "r");
    if (!panel) fail("cannot run " + command);

    // Static because the C library keeps using the buffer until stdout is closed at exit, after
    // this function has returned. It must be set before the first output to the stream.
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::printf("##fileformat=VCFv4.2\n##source=pedigree_sim\n##contig=<ID=%d,length=%d>\n"
                "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT",
                c.number, c.mapBp.back());
    for (const Person& p : people) std::printf("\t%s", p.name.c_str());
    std::printf("\n");

    char* text = nullptr;
    std::size_t room = 0;
    std::vector<char> alleles(2 * people.size());
    std::vector<char> line;
    int marker = 0;
    while (marker < markers) {
        // getline allocates and enlarges text as needed and reuses it for the next line; it is
        // freed once after the loop.
        const ssize_t got = getline(&text, &room, panel);
        // popen starts a shell, so a program that cannot be run also ends up here, with 0 sites.
        if (got < 0) fail("gen_panel ended after " + std::to_string(marker) + " sites");
        // Other lines of the panel are passed over without counting as a marker.
        if (std::strncmp(text, "SITE:\t", 6) != 0) continue;
        const char* field = text;
        // Leaves field just behind the fourth tab, where the alleles start, one character per
        // haplotype.
        for (int tabs = 0; tabs < 4; ++field) tabs += *field == '\t';
        for (std::size_t p = 0; p < people.size(); ++p) {
            const Person& person = people[p];
            for (int side = 0; side < 2; ++side) {
                char& allele = alleles[2 * p + side];
                if (person.founder >= 0) {
                    allele = field[2 * person.founder + side];
                    continue;
                }
                Gamete& g = gametes[2 * p + side];
                // A switch index names the first marker behind the crossover, so the flip already
                // applies at that marker, hence <=. The loop takes repeated indexes together, and
                // two flips restore the haplotype.
                while (g.next < g.switches.size() && g.switches[g.next] <= marker) {
                    g.current ^= 1;
                    ++g.next;
                }
                const int parent = side == 0 ? person.father : person.mother;
                // The parent's alleles at this marker are already in place, because parents come
                // earlier in people. Looping in any other order would copy alleles of the previous
                // marker.
                allele = alleles[2 * parent + g.current];
            }
        }
        writeRecord(c, marker, people, alleles, line);
        ++marker;
    }
    std::free(text);
    pclose(panel);
    // Flushing here lets a late write error still turn into a failing exit status.
    if (std::fflush(stdout) != 0) fail("error writing the VCF");
}

}  // namespace

// Both outputs may be asked for in one run. Runs for different chromosomes describe the same
// people in the same sample order as long as --families and --unrelated agree, so one truth table
// serves them all.
int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const Pedigree pedigree(options);
    if (!options.truth.empty()) writeTruth(pedigree, options.truth);
    if (options.chrom) writeChromosome(options, pedigree);
    return 0;
}
