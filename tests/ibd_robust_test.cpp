// corvan-ibd --robust, black-box: against the plain model of the mode on
// random small panels with errors, and hand-made panels for the edges of
// each of its rules. Its command line has rows in ibd_cli_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plain_robust.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;
using corvan_model::PlainRobustness;
using corvan_model::PlainSegment;
using corvan_model::PlainThresholds;

std::string decimal(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// Random settings and thresholds, each given or left at its default, and
// the options that say them.
PlainRobustness randomRobustness(Random& random, PlainThresholds& t,
                                 std::vector<std::string>& options) {
    PlainRobustness r;
    options = {"--robust", "--map", "panel.map"};
    auto maybe = [&](const char* option, auto& value, auto drawn, const std::string& text) {
        if (random.oneIn(4)) return;
        value = drawn;
        options.insert(options.end(), {option, text});
    };
    int mac = random.between(0, 3);
    maybe("--min-mac", r.minMac, mac, std::to_string(mac));
    int context = random.between(0, 4);
    maybe("--smooth", r.smoothing.context, context, std::to_string(context));
    int support = random.between(0, 3);
    maybe("--smooth-support", r.smoothing.support, support, std::to_string(support));
    int switchSupport = random.between(0, 3);
    maybe("--switch-support", r.smoothing.switchSupport, switchSupport, std::to_string(switchSupport));
    double piece = random.between(0, 30) / 10.0;
    maybe("--min-piece", r.minPieceCM, piece, decimal(piece));
    int pieceMarkers = random.between(0, 6);
    maybe("--min-piece-markers", r.minPieceMarkers, pieceMarkers, std::to_string(pieceMarkers));
    int gap = random.between(-1, 60);
    maybe("--join-gap", r.gapBp, gap, std::to_string(gap));
    t.minCM = random.between(0, 60) / 10.0;
    options.insert(options.end(), {"--min-cm", decimal(t.minCM)});
    // On threads the smoother and the sweep are stages of their own.
    if (random.oneIn(4)) options.insert(options.end(), {"--threads", std::to_string(random.between(2, 4))});
    if (random.oneIn(3)) {
        t.minSites = random.between(0, 12);
        options.insert(options.end(), {"--min-sites", std::to_string(t.minSites)});
    }
    if (random.oneIn(4)) {
        t.minBp = random.between(0, 300);
        options.insert(options.end(), {"--min-bp", std::to_string(t.minBp)});
    }
    return r;
}

// Long chromosomes of up to eight samples copied from few founders, with
// now and then an allele drawn at random, and phase switches: the errors
// that the mode is for.
PanelShape errorPanels() {
    PanelShape shape;
    shape.maxSamples = 8;
    shape.maxRecords = 60;
    shape.switchEvery = 40;
    shape.mutateEvery = 30;
    shape.alwaysMap = true;
    return shape;
}
const PanelShape kErrorPanel = errorPanels();

// Swaps the two haplotypes of some diploid samples from a record on, up to
// twice per chromosome.
void addPhaseSwitches(Random& random, VcfCase& c) {
    for (Chromosome& chrom : c.chromosomes) {
        const int N = static_cast<int>(chrom.panel.codes.size());
        for (const Sample& s : c.samples) {
            if (s.ploidy != 2) continue;
            for (int n = random.between(0, 2); n > 0; --n) {
                for (int k = random.between(0, N - 1); k < N; ++k) {
                    std::vector<int>& codes = chrom.panel.codes[static_cast<std::size_t>(k)];
                    std::swap(codes[static_cast<std::size_t>(s.firstHaplotype)],
                              codes[static_cast<std::size_t>(s.firstHaplotype + 1)]);
                }
            }
        }
    }
}

std::vector<int> diploidFirsts(const VcfCase& c) {
    std::vector<int> firsts;
    for (const Sample& s : c.samples) {
        if (s.ploidy == 2) firsts.push_back(s.firstHaplotype);
    }
    return firsts;
}

TEST(Robust, VcfAndBcfGiveTheModelsSegments) {
    Random random(20270105);
    const std::string dir = makeTempDir();
    for (int round = 0; round < 400; ++round) {
        VcfCase c = randomVcfCase(random, kErrorPanel);
        addPhaseSwitches(random, c);
        PlainThresholds t;
        std::vector<std::string> options;
        const PlainRobustness r = randomRobustness(random, t, options);
        std::vector<std::vector<PlainSegment>> segments;
        for (const Chromosome& chrom : c.chromosomes) {
            segments.push_back(corvan_model::plainRobustSegments(chrom.panel, diploidFirsts(c), r, t));
        }
        ASSERT_EQ(vcfAndBcfDifferences(CORVAN_IBD_PATH, dir, random, c, options, segments), "")
            << "round " << round;
    }
}

// A panel of `diploid` diploid samples S0, S1, ... (two characters each)
// and then haploid ones h0, h1, ..., given as one text per record, a
// haplotype's allele per character, at positions 100, 200, ...; the map
// gives 1 cM per 100 bp.
std::string panelVcf(const std::vector<std::string>& records, int diploid) {
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    const int haploid = static_cast<int>(records[0].size()) - 2 * diploid;
    for (int s = 0; s < diploid; ++s) vcf += "\tS" + std::to_string(s);
    for (int s = 0; s < haploid; ++s) vcf += "\th" + std::to_string(s);
    vcf += "\n";
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::string& r = records[k];
        const char highest = *std::max_element(r.begin(), r.end());
        std::string alt = "C";
        for (char a = '2'; a <= highest; ++a) alt += ",C" + std::string(static_cast<std::size_t>(a - '0'), 'G');
        vcf += "1\t" + std::to_string(100 * (k + 1)) + "\t.\tA\t" + alt + "\t.\tPASS\t.\tGT";
        for (std::size_t i = 0; i < r.size(); i += i < 2 * static_cast<std::size_t>(diploid) ? 2 : 1) {
            vcf += i < 2 * static_cast<std::size_t>(diploid) ? std::string("\t") + r[i] + "|" + r[i + 1]
                                                             : std::string("\t") + r[i];
        }
        vcf += "\n";
    }
    return vcf;
}

struct PanelCase {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> options;
    std::string expected;  // the .ibd lines
};

// Runs each case with the table's common options; diploid as panelVcf has it.
void expectPanels(const std::vector<PanelCase>& cases, int diploid, const std::vector<std::string>& common) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.map", "1\t.\t0\t100\n1\t.\t11\t1200\n");
    for (const PanelCase& c : cases) {
        writeFile(dir + "/panel.vcf", panelVcf(c.records, diploid));
        std::vector<std::string> args = {"-i", "panel.vcf", "--map", "panel.map", "--robust", "--min-mac", "0"};
        args = with(with(args, common), c.options);
        const ProgramRun run = runProgram(CORVAN_IBD_PATH, args, dir);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(sortedLines(run.out), sortedLines(c.expected)) << c.name;
    }
}

// Three haplotypes alike but for h2's allele at 500, two others apart.
const std::vector<std::string> kOneError = {"00011", "11100", "00001", "11110", "00100",
                                            "11101", "00011", "11100", "00010"};
// The same with h1 wrong at 500 as well.
const std::vector<std::string> kTwoErrors = {"00011", "11100", "00001", "11110", "01100",
                                             "11101", "00011", "11100", "00010"};
// The error at 500 takes a third allele.
const std::vector<std::string> kThirdAllele = {"00011", "11100", "00001", "11110", "00200",
                                               "11101", "00011", "11100", "00010"};

const char kTrioWhole[] =
    "h0\t1\th1\t1\t1\t100\t900\t8.000\n"
    "h0\t1\th2\t1\t1\t100\t900\t8.000\n"
    "h1\t1\th2\t1\t1\t100\t900\t8.000\n";
const char kTrioBroken[] = "h0\t1\th1\t1\t1\t100\t900\t8.000\n";

TEST(Robust, SmoothingAtItsEdges) {
    expectPanels(
        {
            {"an allele that its neighbours contradict on both sides is read as theirs", kOneError,
             {"--smooth", "2"}, kTrioWhole},
            {"no smoothing", kOneError, {"--smooth", "0"}, kTrioBroken},
            {"alleles not smoothed", kOneError, {"--smooth", "2", "--smooth-support", "0"}, kTrioBroken},
            {"fewer neighbours than the support asked for", kOneError,
             {"--smooth", "2", "--smooth-support", "3"}, kTrioBroken},
            {"a site closer to the first marker than the context", kOneError, {"--smooth", "5"},
             kTrioBroken},
            {"the context reaches the first marker", kOneError, {"--smooth", "4"}, kTrioWhole},
            {"two neighbours against one: the one takes their allele", kTwoErrors, {"--smooth", "2"},
             kTrioWhole},
            {"a third allele is read as the neighbours' allele", kThirdAllele, {"--smooth", "2"},
             kTrioWhole},
        },
        0,
        {"--min-cm", "8", "--switch-support", "0", "--min-piece", "0", "--min-piece-markers", "1",
         "--join-gap", "-1"});
}

// Two haplotypes that differ at 600 only; at 500 and 700, with 600 alike.
const std::vector<std::string> kOneMismatch = {"00", "00", "00", "00", "00", "01",
                                               "00", "00", "00", "00", "00", "00"};
const std::vector<std::string> kTwoMismatches = {"00", "00", "00", "00", "01", "00",
                                                 "01", "00", "00", "00", "00", "00"};
const char kWhole[] = "h0\t1\th1\t1\t1\t100\t1200\t11.000\n";

TEST(Robust, PiecesJoinAcrossGaps) {
    expectPanels(
        {
            {"a segment with an error seeds when its pieces join", kOneMismatch,
             {"--min-piece", "2", "--join-gap", "0"}, kWhole},
            {"pieces that do not join across mismatches", kOneMismatch, {"--join-gap", "-1"}, ""},
            {"a run shorter than --min-piece is no piece", kOneMismatch,
             {"--min-piece", "4.5", "--join-gap", "0"}, ""},
            {"mismatches within --join-gap of the first, a short run between", kTwoMismatches,
             {"--min-piece", "1", "--join-gap", "200"}, kWhole},
            {"a mismatch one bp past --join-gap", kTwoMismatches, {"--min-piece", "1", "--join-gap", "199"},
             ""},
        },
        0, {"--min-cm", "10", "--smooth", "0", "--min-piece-markers", "1"});
}

// Sample S0 of haplotypes A and B, its phase switched before the seventh
// marker; h0 and h1 carry A, h2 and h3 B. In kSwitchAtHeterozygote A and B
// differ everywhere; in kSwitchAtHomozygote they agree at 600 and 700.
std::vector<std::string> switchedPanel(const std::string& A, const std::string& B) {
    std::vector<std::string> records;
    for (std::size_t k = 0; k < A.size(); ++k) {
        const bool before = k < 6;
        records.push_back(std::string{before ? A[k] : B[k], before ? B[k] : A[k], A[k], A[k], B[k], B[k]});
    }
    return records;
}
const std::vector<std::string> kSwitchAtHeterozygote = switchedPanel("010101010101", "101010101010");
const std::vector<std::string> kSwitchAtHomozygote = switchedPanel("010101110101", "101011101010");

const std::string kRelatives =
    "h0\t1\th1\t1\t1\t100\t1200\t11.000\n"
    "h2\t1\th3\t1\t1\t100\t1200\t11.000\n";

// The lines of S0 with h0 to h3 for pieces that end at `end` and start at `start`.
std::string repairedLines(const std::string& end, const std::string& start) {
    const std::string first = "\t1\t100\t" + end + "\t" + (end == "600" ? "5" : "6") + ".000\n";
    const std::string second = "\t1\t" + start + "\t1200\t" + (start == "700" ? "5" : "6") + ".000\n";
    std::string lines;
    for (const char* h : {"h0", "h1"}) {
        lines += std::string("S0\t1\t") + h + "\t1" + first + "S0\t2\t" + h + "\t1" + second;
    }
    for (const char* h : {"h2", "h3"}) {
        lines += std::string("S0\t2\t") + h + "\t1" + first + "S0\t1\t" + h + "\t1" + second;
    }
    return kRelatives + lines;
}

TEST(Robust, PhaseSwitchesAreRepaired) {
    expectPanels(
        {
            {"a switch at a heterozygous marker: the pieces abut", kSwitchAtHeterozygote,
             {"--smooth", "3"}, repairedLines("600", "700")},
            {"a switch at a homozygous stretch: the pieces overlap there", kSwitchAtHomozygote,
             {"--smooth", "3"}, repairedLines("700", "600")},
            {"no repair", kSwitchAtHomozygote, {"--smooth", "3", "--switch-support", "0"}, kRelatives},
            {"more support asked for than the neighbours that go on", kSwitchAtHomozygote,
             {"--smooth", "3", "--switch-support", "5"}, kRelatives},
            {"a context within the homozygous stretch sees B's relatives stay", kSwitchAtHomozygote,
             {"--smooth", "2"}, kRelatives},
        },
        1,
        {"--min-cm", "10", "--smooth-support", "0", "--min-piece", "0", "--min-piece-markers", "1",
         "--join-gap", "-1"});
}

// S0 of haplotypes A and B and S1 of A and C, both switched before the
// seventh marker; h0 and h1 carry A, h2 and h3 B, h4 and h5 C. Both samples
// are repaired at 800, S0 homozygous from 600 and S1 from 700.
std::vector<std::string> bothSwitchedPanel() {
    const std::string A = "111001001010", B = "101011010110", C = "100000010100";
    std::vector<std::string> records;
    for (std::size_t k = 0; k < A.size(); ++k) {
        const bool before = k < 6;
        records.push_back(std::string{before ? A[k] : B[k], before ? B[k] : A[k], before ? A[k] : C[k],
                                      before ? C[k] : A[k], A[k], A[k], B[k], B[k], C[k], C[k]});
    }
    return records;
}

// The pieces of S0 and S1 abut where both are repaired: overlapping, (1,1)
// and (2,2) would read as both haplotypes of each shared there.
TEST(Robust, PiecesAbutWhereBothSamplesAreRepaired) {
    const char lines[] =
        "S0\t1\tS1\t1\t1\t100\t700\t6.000\n"
        "S0\t2\tS1\t2\t1\t800\t1200\t4.000\n"
        "S0\t1\th0\t1\t1\t100\t700\t6.000\n"
        "S0\t2\th0\t1\t1\t600\t1200\t6.000\n"
        "S0\t1\th1\t1\t1\t100\t700\t6.000\n"
        "S0\t2\th1\t1\t1\t600\t1200\t6.000\n"
        "S0\t2\th2\t1\t1\t100\t700\t6.000\n"
        "S0\t1\th2\t1\t1\t600\t1200\t6.000\n"
        "S0\t2\th3\t1\t1\t100\t700\t6.000\n"
        "S0\t1\th3\t1\t1\t600\t1200\t6.000\n"
        "S1\t1\th0\t1\t1\t100\t700\t6.000\n"
        "S1\t2\th0\t1\t1\t700\t1200\t5.000\n"
        "S1\t1\th1\t1\t1\t100\t700\t6.000\n"
        "S1\t2\th1\t1\t1\t700\t1200\t5.000\n"
        "S1\t2\th4\t1\t1\t100\t700\t6.000\n"
        "S1\t1\th4\t1\t1\t700\t1200\t5.000\n"
        "S1\t2\th5\t1\t1\t100\t700\t6.000\n"
        "S1\t1\th5\t1\t1\t700\t1200\t5.000\n"
        "h0\t1\th1\t1\t1\t100\t1200\t11.000\n"
        "h2\t1\th3\t1\t1\t100\t1200\t11.000\n"
        "h4\t1\th5\t1\t1\t100\t1200\t11.000\n";
    expectPanels({{"both samples repaired at one site", bothSwitchedPanel(), {}, lines}}, 2,
                 {"--min-cm", "10", "--smooth", "3", "--smooth-support", "0", "--min-piece", "0",
                  "--min-piece-markers", "1", "--join-gap", "-1"});
}

// The table layout numbers the groups, in the order written, and gives the
// joined segment's length beside each piece's.
TEST(Robust, TheTableLayoutGroupsThePieces) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.map", "1\t.\t0\t100\n1\t.\t11\t1200\n");
    writeFile(dir + "/panel.vcf", panelVcf(kSwitchAtHomozygote, 1));
    const ProgramRun run = runProgram(
        CORVAN_IBD_PATH,
        {"-i", "panel.vcf", "--map", "panel.map", "--robust", "--min-mac", "0", "--smooth", "3",
         "--min-piece", "0", "--min-piece-markers", "1", "--min-cm", "10", "--format", "table"},
        dir);
    EXPECT_CLEAN(run,
                 "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\tstart_site\tend_site\tsites\t"
                 "start_cM\tend_cM\tgroup\tgroup_cM\n"
                 "S0\t1\th0\t1\t1\t100\t700\t6.000\t0\t6\t7\t0.000000\t6.000000\t1\t11.000\n"
                 "S0\t2\th0\t1\t1\t600\t1200\t6.000\t5\t11\t7\t5.000000\t11.000000\t1\t11.000\n"
                 "S0\t1\th1\t1\t1\t100\t700\t6.000\t0\t6\t7\t0.000000\t6.000000\t2\t11.000\n"
                 "S0\t2\th1\t1\t1\t600\t1200\t6.000\t5\t11\t7\t5.000000\t11.000000\t2\t11.000\n"
                 "S0\t2\th2\t1\t1\t100\t700\t6.000\t0\t6\t7\t0.000000\t6.000000\t3\t11.000\n"
                 "S0\t1\th2\t1\t1\t600\t1200\t6.000\t5\t11\t7\t5.000000\t11.000000\t3\t11.000\n"
                 "S0\t2\th3\t1\t1\t100\t700\t6.000\t0\t6\t7\t0.000000\t6.000000\t4\t11.000\n"
                 "S0\t1\th3\t1\t1\t600\t1200\t6.000\t5\t11\t7\t5.000000\t11.000000\t4\t11.000\n"
                 "h0\t1\th1\t1\t1\t100\t1200\t11.000\t0\t11\t12\t0.000000\t11.000000\t5\t11.000\n"
                 "h2\t1\th3\t1\t1\t100\t1200\t11.000\t0\t11\t12\t0.000000\t11.000000\t6\t11.000\n");
}

}  // namespace
