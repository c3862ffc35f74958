// corvan-ibd on threads against corvan-ibd on one: the same bytes on
// standard output and in the homozygosity file, the same messages and exit
// status, for 1 to 8 threads and ranges (and the tolerant and robust modes'
// batches) of every length from one record, in every mode, on random panels
// of many small chromosomes with switches and noise, on the bundled
// examples, and on runs that fail in the middle (a faulty record, a damaged
// file, a full disk). The inputs are BCF and VCF, plain and bgzipped, in
// blocks of text of every size from one line, so that their records are
// parsed on the threads too; and every packing of a panel gives its plain
// text's output.
#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gzip_text.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

const std::string kIbd = CORVAN_IBD_PATH;
const std::string kExamples = CORVAN_EXAMPLES;

struct VcfPanel {
    std::string vcf;
    std::string map;  // of every chromosome, its rate changing along it
    int longestChromosome = 0;
};

// Samples copy a few founders with switches and some noise, so that long
// segments and haplotypes identical over whole ranges are common; up to six
// chromosomes, so that ranges end at chromosome ends too. The chromosomes
// are c0, c1 and so on, the names the faulty records below use.
VcfPanel randomVcfPanel(Random& random) {
    PanelShape shape;
    shape.maxSamples = 7;
    shape.maxChromosomes = 6;
    shape.maxRecords = 40;
    shape.switchEvery = 13;
    shape.mutateEvery = 10;
    VcfCase c = randomVcfCase(random, shape);
    VcfPanel panel;
    for (std::size_t n = 0; n < c.chromosomes.size(); ++n) {
        Chromosome& chrom = c.chromosomes[n];
        chrom.vcfName = chrom.mapName = "c" + std::to_string(n);
        panel.longestChromosome =
            std::max(panel.longestChromosome, static_cast<int>(chrom.panel.codes.size()));
    }
    panel.vcf = vcfText(random, c);
    panel.map = mapText(c);
    return panel;
}

// The panel as a user's file may have it: now and then with CR LF line
// ends, blank and '#' lines between the records, or no line feed at the end.
std::string roughen(const std::string& vcf, Random& random) {
    const std::string lineEnd = random.between(0, 3) != 0 ? "\n" : random.between(0, 2) != 0 ? "\r\n" : "\r\r\n";
    std::string text;
    for (std::size_t begin = 0; begin < vcf.size();) {
        const std::size_t end = vcf.find('\n', begin);
        text.append(vcf, begin, end - begin);
        text += lineEnd;
        if (vcf[begin] != '#' && random.between(0, 15) == 0) text += random.between(0, 1) ? "\n" : "# note\n";
        begin = end + 1;
    }
    // No line end at the end, or a carriage return alone, which the input's
    // end takes as it takes one before a line feed.
    const int least = lineEnd.size() == 3 ? 2 : 1;
    if (random.between(0, 3) == 0) text.resize(text.size() - random.between(least, static_cast<int>(lineEnd.size())));
    return text;
}

// Writes text as BGZF in blocks that end at random places, many of them
// within a line.
void writeBgzf(const std::string& path, const std::string& text, Random& random) {
    BGZF* file = bgzf_open(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t piece = std::min<std::size_t>(text.size() - at, random.between(1, 3000));
        ASSERT_EQ(bgzf_write(file, text.data() + at, piece), static_cast<ssize_t>(piece));
        ASSERT_EQ(bgzf_flush(file), 0);
        at += piece;
    }
    ASSERT_EQ(bgzf_close(file), 0);
}

// How a panel is written: as it is, as BGZF, as one plain gzip member (which
// htslib streams, on one thread), or as BGZF blocks and then a plain member.
enum class Packing { plain, bgzf, gzip, bgzfThenGzip };
const Packing kPackings[] = {Packing::plain, Packing::bgzf, Packing::gzip, Packing::bgzfThenGzip};

// The panel packed; its name.
std::string writePanel(const std::string& dir, const std::string& vcf, Packing packing,
                       Random& random) {
    const std::string name = packing == Packing::plain ? "panel.vcf" : "panel.vcf.gz";
    const std::string path = dir + "/" + name;
    const std::size_t half = vcf.size() / 2;
    switch (packing) {
        case Packing::plain: writeFile(path, vcf); break;
        case Packing::bgzf: writeBgzf(path, vcf, random); break;
        case Packing::gzip: writeFile(path, deflated(vcf, 6, 16 + 15)); break;
        case Packing::bgzfThenGzip:
            writeBgzf(path, vcf.substr(0, half), random);
            writeFile(path, readFile(path) + deflated(vcf.substr(half), 6, 16 + 15));
            break;
    }
    return name;
}

std::string blockBytes(Random& random) {
    return std::to_string(random.between(0, 3) == 0 ? random.between(1, 20) : random.between(20, 3000));
}

// The run's standard output, homozygosity file, messages and status as one
// text to compare.
std::string outcome(const std::vector<std::string>& args, const std::string& dir) {
    std::remove((dir + "/hbd.txt").c_str());  // no run may pass on another's file
    const ProgramRun run = runProgram(kIbd, args, dir);
    return "status " + std::to_string(run.status) + "\nstderr:\n" + run.err + "stdout:\n" +
           run.out + "hbd:\n" + readFile(dir + "/hbd.txt");
}

// The same run with the input on standard input.
std::string outcomeOnStandardInput(const std::vector<std::string>& args, const std::string& input,
                                   const std::string& dir) {
    std::remove((dir + "/hbd.txt").c_str());
    std::string command = "exec " + kIbd + " -i -";
    for (const std::string& arg : args) command += " '" + arg + "'";
    const ProgramRun run = runShell(command + " < " + input, dir);
    return "status " + std::to_string(run.status) + "\nstderr:\n" + run.err + "stdout:\n" +
           run.out + "hbd:\n" + readFile(dir + "/hbd.txt");
}

// The BGZF blocks of a file: where each one starts, and the file's end.
std::vector<std::size_t> bgzfBlockStarts(const std::string& bgzf) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 18 <= bgzf.size();) {
        starts.push_back(at);
        at += static_cast<unsigned char>(bgzf[at + 16]) +
              256 * static_cast<unsigned char>(bgzf[at + 17]) + 1;
    }
    starts.push_back(bgzf.size());
    return starts;
}

std::string threads(int t) { return "--threads=" + std::to_string(t); }

// The exact, tolerant and robust modes, with settings that find segments
// in the small panels here (the tolerant and robust modes read panel.map).
const std::vector<std::string> kModes[] = {
    {"--min-sites", "2"},
    {"--tolerant", "--map", "panel.map", "--min-mac", "1", "--min-seed", "0.0001", "--min-markers", "2",
     "--min-output", "0.0001"},
    {"--robust", "--map", "panel.map", "--min-mac", "1", "--smooth", "2", "--min-piece", "0.0001",
     "--min-piece-markers", "2", "--join-gap", "20", "--min-cm", "0.0001"},
};

// The thresholds and layouts of a random case.
std::vector<std::string> randomOptions(Random& random) {
    std::vector<std::string> options = {"--hbd", "hbd.txt"};
    switch (random.between(0, 8)) {
        case 0: options.push_back("--set-maximal"); break;
        case 5:
            // cM from the map, with bp now and then: both limits that a
            // range starts part-way along.
            options.insert(options.end(), {"--map", "panel.map", "--min-cm", std::to_string(random.between(0, 30) / 10.0)});
            if (random.between(0, 1)) options.insert(options.end(), {"--min-bp", std::to_string(random.between(1, 200))});
            break;
        case 1: options.insert(options.end(), {"--min-bp", std::to_string(random.between(1, 200))}); break;
        case 2: options = with(options, kModes[1]); break;
        case 3:
            // Longer seeds, extended across gaps of mismatches.
            options.insert(options.end(), {"--map", "panel.map", "--tolerant", "--min-mac", "1", "--min-seed",
                                           std::to_string(random.between(1, 20) / 10.0), "--min-extend", "0.05",
                                           "--max-gap", std::to_string(random.between(-1, 60)), "--min-markers", "2",
                                           "--min-output", std::to_string(random.between(1, 20) / 10.0)});
            break;
        case 6: options = with(options, kModes[2]); break;
        case 7:
            // Every step of the robust mode at random strength.
            options.insert(options.end(), {"--map", "panel.map", "--robust", "--min-mac", std::to_string(random.between(0, 2)),
                                           "--smooth", std::to_string(random.between(0, 5)), "--smooth-support",
                                           std::to_string(random.between(0, 2)), "--switch-support",
                                           std::to_string(random.between(0, 2)), "--min-piece",
                                           std::to_string(random.between(0, 10) / 10.0), "--min-piece-markers",
                                           std::to_string(random.between(1, 4)), "--join-gap",
                                           std::to_string(random.between(-1, 60)), "--min-cm",
                                           std::to_string(random.between(0, 20) / 10.0)});
            break;
        default: options.insert(options.end(), {"--min-sites", std::to_string(random.between(1, 8))});
    }
    const char* layouts[] = {"ibd", "table", "match"};
    options.insert(options.end(), {"--format", layouts[random.between(0, 2)]});
    return options;
}

// corvan-ibd takes no more threads than the machine has cores: on one core
// every run would be the one-thread run, and nothing compared.
class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::thread::hardware_concurrency() < 2) {
            GTEST_SKIP() << "one core: corvan-ibd would run every case on one thread";
        }
    }
};

TEST_F(Threads, RandomPanelsGiveTheOneThreadOutput) {
    Random random(15);
    const std::string dir = makeTempDir();
    for (int trial = 0; trial < 80; ++trial) {
        const VcfPanel drawn = randomVcfPanel(random);
        const int longest = drawn.longestChromosome;
        writeFile(dir + "/panel.map", drawn.map);
        std::string panel = "panel.bcf";
        if (trial % 5 == 4) {
            writeFile(dir + "/panel.vcf", drawn.vcf);
            ASSERT_TRUE(writeBcf(dir + "/panel.vcf", dir + "/" + panel));
        } else {
            panel = writePanel(dir, roughen(drawn.vcf, random), kPackings[trial % 4], random);
        }
        const std::vector<std::string> args = with({"-i", panel}, randomOptions(random));
        const std::string expected = outcome(with(args, {threads(1)}), dir);
        // Every panel and map is sound: a run that fails would compare only
        // its message.
        ASSERT_EQ(expected.rfind("status 0\n", 0), 0u) << expected;
        for (int t = 1; t <= 8; ++t) {
            const int sites = random.between(1, longest + 1);
            const std::string bytes = blockBytes(random);
            const std::string got = outcome(
                with(args, {threads(t), "--range-sites", std::to_string(sites), "--block-bytes", bytes}),
                dir);
            ASSERT_EQ(expected, got) << "trial " << trial << ", " << panel << ", " << t
                                     << " threads, ranges of " << sites << ", blocks of " << bytes;
        }
    }
}

// The compressed text is read past htslib, on one thread too: every
// packing of a panel gives the plain text's output. (A file cut between
// its BGZF blocks is ACutBetweenBgzfBlocksEndsTheRunAsOnOneThread's.)
TEST(CompressedPanels, GiveThePlainTextsOutput) {
    Random random(31);
    const std::string dir = makeTempDir();
    for (int trial = 0; trial < 20; ++trial) {
        const std::string vcf = roughen(randomVcfPanel(random).vcf, random);
        const std::vector<std::string> options = {"--min-sites", "2", "--hbd", "hbd.txt"};
        const std::string expected = outcome(with({"-i", writePanel(dir, vcf, Packing::plain, random)}, options), dir);
        for (const Packing packing : {Packing::bgzf, Packing::gzip, Packing::bgzfThenGzip}) {
            const std::vector<std::string> args = with({"-i", writePanel(dir, vcf, packing, random)}, options);
            EXPECT_EQ(outcome(args, dir), expected) << "trial " << trial << ", packing " << static_cast<int>(packing);
        }
    }
}

// A header that runs on from bgzip blocks into a plain gzip member, which
// htslib then reads whole, to the end of the file, while the text after
// the header takes several of its blocks.
TEST(CompressedPanels, AHeaderThatRunsIntoAPlainMember) {
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=c0>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < 20; ++s) vcf += "\ts" + std::to_string(s);
    vcf += "\n";
    // Haplotypes that agree in runs of records, so that the text deflates
    // well.
    for (int pos = 1; pos <= 8000; ++pos) {
        vcf += "c0\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\tGT";
        for (int s = 0; s < 20; ++s) vcf += (pos / 64 + s) % 3 == 0 ? "\t0|1" : "\t1|1";
        vcf += "\n";
    }
    const std::string member = deflated(vcf.substr(40), 6, 16 + 15);
    ASSERT_LT(member.size(), 30000u);
    const std::string dir = makeTempDir();
    const std::vector<std::string> options = {"--min-sites", "2", "--hbd", "hbd.txt"};
    writeFile(dir + "/panel.vcf", vcf);
    const std::string expected = outcome(with({"-i", "panel.vcf"}, options), dir);
    Random random(37);
    writeBgzf(dir + "/panel.vcf.gz", vcf.substr(0, 40), random);
    writeFile(dir + "/panel.vcf.gz", readFile(dir + "/panel.vcf.gz") + member);
    for (const int t : {1, 3}) {
        EXPECT_EQ(outcome(with({"-i", "panel.vcf.gz", threads(t)}, options), dir), expected) << t << " threads";
    }
}

TEST_F(Threads, ExamplesGiveTheOneThreadOutput) {
    const std::string dir = makeTempDir();
    const std::vector<std::vector<std::string>> cases = {
        {"--min-sites", "20"}, {"--min-sites", "3"}, {"--set-maximal"}, {"--min-bp", "5000", "--format", "table"}};
    for (const char* example : {"macs-m20.macs", "macs-m200-t4-200sites.macs"}) {
        const std::vector<std::string> input = {"-i", kExamples + "/" + example, "--hbd", "hbd.txt"};
        for (const std::vector<std::string>& options : cases) {
            const std::string expected = outcome(with(with(input, options), {threads(1)}), dir);
            for (int t = 2; t <= 8; t += 3) {
                for (const char* sites : {"1", "7", "64"}) {
                    ASSERT_EQ(expected, outcome(with(with(input, options),
                                                     {threads(t), "--range-sites", sites}),
                                                dir))
                        << example << ", " << t << " threads, ranges of " << sites;
                }
            }
        }
    }
}

// Small panels that end in an error, cut into blocks of every size up to
// their own: the message and the lines before it are the one-thread run's.
TEST_F(Threads, SmallFaultyPanelsAtEveryBlockSize) {
    const std::string header =
        "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n"
        "1\t1\t.\tA\tC\t.\t.\t.\tGT\t0|1\t1|0\n";
    const struct {
        std::string records;
        std::string message;
    } cases[] = {
        // An empty genotype at the very end of a line, in blocks that end
        // right after it: the decoder must not read past the line's end.
        {"1\t2\t.\tA\tC\t.\t.\t.\tGT\t0|1\t\n", "sample b: the GT value '' is not a genotype"},
        // Two faulty records in a row: the first ends the run, also when
        // it is a block's first line, which is parsed after the block's
        // other lines.
        {"1\t2\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1|0\n1\t3\t.\tA\tC\t.\t.\t.\tGT\t0|x\t1|0\n", "1:2: "},
    };
    const std::string dir = makeTempDir();
    for (const auto& c : cases) {
        const std::string text = header + c.records;
        writeFile(dir + "/small.vcf", text);
        const std::vector<std::string> args = {"-i", "small.vcf", "--min-sites", "1"};
        const std::string expected = outcome(with(args, {threads(1)}), dir);
        EXPECT_NE(expected.find(c.message), std::string::npos) << expected;
        for (std::size_t bytes = 1; bytes <= text.size(); ++bytes) {
            EXPECT_EQ(outcome(with(args, {threads(2), "--block-bytes", std::to_string(bytes)}), dir), expected)
                << c.message << ", blocks of " << bytes;
        }
    }
}

// A faulty record at every place of a panel: the lines before it, the
// message and the status are the one-thread run's.
TEST_F(Threads, AFaultyRecordEndsTheRunAsOnOneThread) {
    Random random(16);
    const std::string dir = makeTempDir();
    const VcfPanel drawn = randomVcfPanel(random);
    const std::string& vcf = drawn.vcf;
    writeFile(dir + "/panel.map", drawn.map);
    std::vector<std::size_t> lineStarts;
    for (std::size_t i = vcf.find("\nc"); i != std::string::npos; i = vcf.find("\nc", i + 1)) {
        lineStarts.push_back(i + 1);
    }
    // The faulty genotype in the first sample's column, the others sound, so
    // that the record has the header's number of samples.
    const std::size_t header = vcf.find("#CHROM");
    const std::string chromLine = vcf.substr(header, vcf.find('\n', header) - header);
    const long samples = std::count(chromLine.begin(), chromLine.end(), '\t') - 8;
    std::string others;
    for (long s = 1; s < samples; ++s) others += "\t0|0";
    const std::string record = "c0\t1\t.\tA\tC\t.\t.\t.\tGT\t";
    // A bad POS, an unphased genotype, a bad GT value, a missing allele, and
    // (after the first record) a position before the previous one.
    const std::string faults[] = {"c0\tx\t", record + "0/1" + others, record + "0|x" + others,
                                  record + ".|0" + others, record + "0|0" + others};
    for (std::size_t line = 0; line < lineStarts.size(); ++line) {
        for (const std::string& fault : faults) {
            // A position of 1 is out of order only after a later one.
            const bool ordered = &fault == &faults[4];
            if (ordered && (line == 0 || vcf.compare(lineStarts[line - 1], 5, "c0\t1\t") == 0)) continue;
            const std::string panel =
                writePanel(dir, vcf.substr(0, lineStarts[line]) + fault + "\n" + vcf.substr(lineStarts[line]),
                           kPackings[line % 4], random);
            const std::vector<std::string> args = with({"-i", panel, "--hbd", "hbd.txt"}, kModes[line % 3]);
            const std::string expected = outcome(with(args, {threads(1)}), dir);
            ASSERT_EQ(expected.rfind("status 1\n", 0), 0u) << expected;
            for (int t = 2; t <= 8; t += 2) {
                const std::string bytes = blockBytes(random);
                ASSERT_EQ(expected, outcome(with(args, {threads(t), "--range-sites", "3",
                                                        "--block-bytes", bytes}),
                                            dir))
                    << "fault before record " << line << ", " << panel << ", " << args[4] << ", " << t
                    << " threads, blocks of " << bytes;
            }
        }
    }
}

// Whether a run on panel.vcf.gz failed with a message about the file, not
// about a record. Damage in the first block hides the format, and the file
// is read as compressed text.
bool namesAFileFault(const std::string& outcome) {
    const std::string start = "status 1\nstderr:\ncorvan-ibd: panel.vcf.gz: ";
    if (outcome.rfind(start, 0) != 0) return false;
    for (const char* fault : {"the file is damaged or truncated (after ",
                              "the file is damaged or truncated (in the header)",
                              "the file ends without BGZF's end-of-file block ",
                              "the compressed data ends early", "corrupt compressed data",
                              "the file is empty: "}) {
        if (outcome.compare(start.size(), std::strlen(fault), fault) == 0) return true;
    }
    return false;
}

// A compressed panel cut short, or with a byte spoilt, at places all
// through it: whatever the one-thread run makes of it, the threads make the
// same, messages included. In bgzipped text, each block is checked before
// its lines are used, and the fault named is the file's, never that of a
// record that the damage cut.
TEST_F(Threads, ADamagedFileEndsTheRunAsOnOneThread) {
    Random random(17);
    const std::string dir = makeTempDir();
    const std::string vcf = randomVcfPanel(random).vcf;
    for (const Packing packing : {Packing::bgzf, Packing::gzip, Packing::bgzfThenGzip}) {
        const std::string whole = readFile(dir + "/" + writePanel(dir, vcf, packing, random));
        for (int trial = 0; trial < 40; ++trial) {
            std::string damaged = whole;
            const std::size_t at = static_cast<std::size_t>(random.between(0, static_cast<int>(whole.size()) - 1));
            if (trial % 2 == 0) {
                damaged.resize(at);
            } else {
                damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
            }
            writeFile(dir + "/panel.vcf.gz", damaged);
            const std::vector<std::string> args = {"-i", "panel.vcf.gz", "--min-sites", "2", "--hbd",
                                                   "hbd.txt"};
            const std::string expected = outcome(with(args, {threads(1)}), dir);
            if (packing == Packing::bgzf) {
                EXPECT_TRUE(expected.rfind("status 0\n", 0) == 0 || namesAFileFault(expected))
                    << expected;
            }
            for (int t = 2; t <= 8; t += 3) {
                const std::string bytes = blockBytes(random);
                ASSERT_EQ(expected, outcome(with(args, {threads(t), "--block-bytes", bytes}), dir))
                    << static_cast<int>(packing) << (trial % 2 == 0 ? " cut at " : " spoilt at ")
                    << at << ", " << t << " threads, blocks of " << bytes;
            }
        }
    }
}

// A bgzipped panel whose first record's text ends its block, its line feed
// in a damaged block after it: the damage is found on reading that record,
// before the threads take over.
TEST_F(Threads, DamageRightAfterTheFirstRecordEndsTheRunAsOnOneThread) {
    Random random(29);
    const std::string dir = makeTempDir();
    const std::string vcf = randomVcfPanel(random).vcf;
    const std::size_t firstRecord = vcf.find("\nc0\t") + 1;
    const std::size_t split = vcf.find('\n', firstRecord);
    writeBgzf(dir + "/head.gz", vcf.substr(0, split), random);
    writeBgzf(dir + "/rest.gz", vcf.substr(split), random);
    const std::string head = readFile(dir + "/head.gz");
    // Without its end-of-file block, which htslib would take for the end.
    const std::string blocks = head.substr(0, head.size() - 28);
    const std::string rest = readFile(dir + "/rest.gz");
    const std::size_t second = static_cast<unsigned char>(rest[16]) + 256 * static_cast<unsigned char>(rest[17]) + 1;
    const struct {
        const char* fault;
        std::size_t at;  // in the block after the first record; 0: cut there
    } faults[] = {{"spoilt data", second / 2}, {"spoilt CRC-32", second - 8}, {"cut header", 0}};
    for (const auto& f : faults) {
        std::string damaged = blocks + rest;
        if (f.at == 0) {
            damaged.resize(blocks.size() + 17);
        } else {
            damaged[blocks.size() + f.at] = static_cast<char>(damaged[blocks.size() + f.at] ^ 0x5a);
        }
        writeFile(dir + "/panel.vcf.gz", damaged);
        const std::vector<std::string> args = {"-i", "panel.vcf.gz", "--min-sites", "2"};
        const std::string expected = outcome(with(args, {threads(1)}), dir);
        ASSERT_NE(expected.find("is damaged or truncated"), std::string::npos) << f.fault << ": " << expected;
        for (int t = 2; t <= 8; t += 3) {
            EXPECT_EQ(expected, outcome(with(args, {threads(t)}), dir))
                << f.fault << ", " << t << " threads";
        }
    }
}

// A bgzipped VCF or a BCF cut between two BGZF blocks, where nothing but
// its end-of-file block tells that it is incomplete: at every block end,
// from a file or from standard input, the run ends with the records before
// the cut and the message that names the last of them, on every number of
// threads. The text's blocks end at line ends, as bcftools writes them, or
// anywhere; the BCF's anywhere.
TEST_F(Threads, ACutBetweenBgzfBlocksEndsTheRunAsOnOneThread) {
    Random random(31);
    const std::string dir = makeTempDir();
    const std::string vcf = randomVcfPanel(random).vcf;
    std::string lineBlocks;
    for (std::size_t begin = 0; begin < vcf.size();) {
        const std::size_t end = vcf.find('\n', begin) + 1;
        lineBlocks += bgzfBlock(vcf.substr(begin, end - begin));
        begin = end;
    }
    writeFile(dir + "/panel.vcf", vcf);
    ASSERT_TRUE(writeBcf(dir + "/panel.vcf", dir + "/whole.bcf"));
    writeBgzf(dir + "/any.vcf.gz", vcf, random);
    writeBgzf(dir + "/any.bcf", gunzipped(readFile(dir + "/whole.bcf")), random);
    const struct {
        std::string name, file;
    } inputs[] = {{"lines.vcf.gz", lineBlocks},
                  {"any.vcf.gz", readFile(dir + "/any.vcf.gz")},
                  {"any.bcf", readFile(dir + "/any.bcf")}};
    const std::string lacking = "ends without BGZF's end-of-file block ";
    for (const auto& input : inputs) {
        const std::vector<std::size_t> starts = bgzfBlockStarts(input.file);
        for (std::size_t cut = 1; cut + 1 < starts.size(); ++cut) {
            writeFile(dir + "/" + input.name, input.file.substr(0, starts[cut]));
            const std::vector<std::string> args = {"--min-sites", "2", "--hbd", "hbd.txt"};
            const std::string expected = outcome(with({"-i", input.name, threads(1)}, args), dir);
            ASSERT_EQ(expected.rfind("status 1\n", 0), 0u) << expected;
            ASSERT_NE(expected.find(input.name + ": the file " + lacking), std::string::npos)
                << expected;
            std::string onStandardInput = expected;
            onStandardInput.replace(expected.find(input.name), input.name.size(), "standard input");
            for (int t = 1; t <= 8; t += 3) {
                if (t > 1) {
                    ASSERT_EQ(expected, outcome(with({"-i", input.name, threads(t), "--block-bytes",
                                                      blockBytes(random)},
                                                     args),
                                                dir))
                        << input.name << " cut at block " << cut << ", " << t << " threads";
                }
                ASSERT_EQ(onStandardInput,
                          outcomeOnStandardInput(with(args, {threads(t)}), input.name, dir))
                    << input.name << " cut at block " << cut << " on standard input, " << t
                    << " threads";
            }
        }
    }
}

// A BCF file in many BGZF blocks, cut short, with a byte spoilt, or with
// bytes after its end: the threads stop where one thread does, with its
// message. (htslib's threaded reader drops the blocks it has read ahead
// when it meets such damage, and goes on from the damage.)
TEST_F(Threads, ADamagedBcfEndsTheRunAsOnOneThread) {
    Random random(37);
    const std::string dir = makeTempDir();
    const VcfPanel drawn = randomVcfPanel(random);
    writeFile(dir + "/panel.vcf", drawn.vcf);
    writeFile(dir + "/panel.map", drawn.map);
    ASSERT_TRUE(writeBcf(dir + "/panel.vcf", dir + "/whole.bcf"));
    writeBgzf(dir + "/blocks.bcf", gunzipped(readFile(dir + "/whole.bcf")), random);
    const std::string whole = readFile(dir + "/blocks.bcf");
    for (int trial = 0; trial < 30; ++trial) {
        std::string damaged = whole;
        const std::size_t at =
            static_cast<std::size_t>(random.between(0, static_cast<int>(whole.size()) - 1));
        const char* fault = trial % 3 == 0   ? " cut at "
                            : trial % 3 == 1 ? " spoilt at "
                                             : " with bytes after it, ";
        if (trial % 3 == 0) {
            damaged.resize(at);
        } else if (trial % 3 == 1) {
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        } else {
            damaged += whole.substr(0, at % 200);
        }
        writeFile(dir + "/panel.bcf", damaged);
        const std::vector<std::string> args =
            with({"-i", "panel.bcf", "--hbd", "hbd.txt"}, kModes[trial / 3 % 3]);
        const std::string expected = outcome(with(args, {threads(1)}), dir);
        for (int t = 2; t <= 8; t += 3) {
            ASSERT_EQ(expected, outcome(with(args, {threads(t)}), dir))
                << fault << at << ", " << args[4] << ", " << t << " threads";
        }
    }
}

// Samples whose first genotypes are a lone '.', which tells no ploidy,
// read with --missing-as-ref: the records read ahead until each such sample
// has a genotype that tells its ploidy are handed out before the threads
// take over the rest of the text, and a BCF file gives what its text gives.
TEST_F(Threads, RecordsReadAheadForThePloidyGiveTheOneThreadOutput) {
    Random random(41);
    const std::string dir = makeTempDir();
    const int samples = 6;
    // Sample s is haploid when s is odd, and its genotypes are '.' before
    // record told[s].
    const int told[samples] = {0, 3, 17, 40, 9, 45};
    std::string vcf =
        "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##contig=<ID=1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < samples; ++s) vcf += "\ts" + std::to_string(s);
    vcf += "\n";
    for (int r = 0; r < 60; ++r) {
        vcf += "1\t" + std::to_string(10 * (r + 1)) + "\t.\tA\tC\t.\t.\t.\tGT";
        for (int s = 0; s < samples; ++s) {
            const std::string a = std::to_string(random.between(0, 1));
            const std::string b = std::to_string(random.between(0, 1));
            vcf += "\t" + (r < told[s] ? std::string(".") : s % 2 ? a : a + "|" + b);
        }
        vcf += "\n";
    }
    writeFile(dir + "/panel.vcf", vcf);
    writeBgzf(dir + "/panel.vcf.gz", vcf, random);
    ASSERT_TRUE(writeBcf(dir + "/panel.vcf", dir + "/panel.bcf"));
    const std::vector<std::string> args = {"--min-sites", "2", "--missing-as-ref", "--hbd",
                                           "hbd.txt"};
    const std::string expected = outcome(with({"-i", "panel.vcf", threads(1)}, args), dir);
    ASSERT_EQ(expected.rfind("status 0\n", 0), 0u) << expected;
    for (const std::string input : {"panel.vcf", "panel.vcf.gz", "panel.bcf"}) {
        std::string named = expected;
        named.replace(expected.find("panel.vcf: "), 9, input);
        for (int t = 1; t <= 8; t += 3) {
            ASSERT_EQ(
                named,
                outcome(with({"-i", input, threads(t), "--block-bytes", blockBytes(random)}, args),
                        dir))
                << input << ", " << t << " threads";
        }
    }
}

TEST_F(Threads, AFullDiskEndsTheRunAsOnOneThread) {
    const std::string dir = makeTempDir();
    const std::vector<std::string> args = {"-i", kExamples + "/macs-m200-t4-200sites.macs",
                                           "--min-sites", "3", "-o", "/dev/full"};
    const std::string expected = outcome(with(args, {threads(1)}), dir);
    ASSERT_NE(expected.find("status 1"), std::string::npos) << expected;
    for (int t = 2; t <= 8; ++t) {
        ASSERT_EQ(expected, outcome(with(args, {threads(t), "--range-sites", "5"}), dir));
    }
}

#if !defined(CORVAN_SANITIZE) && !defined(CORVAN_TSAN)
// Address space limits do not mix with the sanitizers' shadow memory.
// Under a limit on virtual memory, as cluster nodes set them, a run on one
// thread or on eight gives the one-thread output or ends with a message
// that says memory ran out, and status 1: never a crash, nor a fault
// blamed on the file. From limits that refuse the threads themselves,
// through those that refuse the header, the storage of the sweep, the text
// or the compressors, to one that lets the run through.
TEST_F(Threads, ALimitOnVirtualMemoryEndsTheRunWithAMessage) {
    Random random(23);
    const std::string dir = makeTempDir();
    const std::string panel = writePanel(dir, randomVcfPanel(random).vcf, Packing::bgzf, random);
    const std::string args = " -i " + panel + " --min-sites 2 -o out.ibd.gz --threads ";
    ASSERT_EQ(runShell("exec " + kIbd + args + "1", dir).status, 0);
    const std::string expected = readFile(dir + "/out.ibd.gz");
    const std::regex message(
        "corvan-ibd: (cannot start another thread \\(.+\\): give fewer --threads, or raise the "
        "limits on virtual memory \\(ulimit -v\\) and processes \\(ulimit -u\\)"
        "|out of memory: the working storage for [0-9]+ haplotypes on [0-9]+ sweeping threads needs [1-9][0-9]* MB: "
        "give fewer --threads, or raise the limit on virtual memory \\(ulimit -v\\)"
        "|out of memory: the working storage for [0-9]+ haplotypes needs [1-9][0-9]* MB"
        "|out of memory: compressing out.ibd.gz"
        "|out of memory: reading the header of .+"
        "|out of memory: reading .+ on 8 threads: give fewer --threads or a smaller --block-bytes, "
        "or raise the limit on virtual memory \\(ulimit -v\\)"
        // The calling thread's own buffers, as on one thread.
        "|out of memory)\n");
    auto limited = [&](long kb, const std::string& arguments) {
        return runShell("ulimit -v " + std::to_string(kb) + "; exec " + kIbd + arguments, dir);
    };
    // Steps of 2%: the ranges between refusals of one kind and the next are
    // narrow.
    auto step = [](long kb) { return kb + kb / 50; };
    // Below the room the program needs to start and to report any error at
    // all (the C++ runtime allocates every exception it throws), a limit
    // shows nothing: the scan starts where a missing input is reported.
    long least = 4000;
    while (limited(least, " -i no-such-file --min-sites 2").status != 1) {
        least = step(least);
        ASSERT_LT(least, 3000000) << "no limit lets the program report a missing input";
    }
    for (const char* threads : {"1", "8"}) {
        ProgramRun run;
        for (long kb = least; kb < 3000000; kb = step(kb)) {
            std::remove((dir + "/out.ibd.gz").c_str());
            run = limited(kb, args + threads);
            const std::string at = std::to_string(kb) + " KB, " + threads + " threads: ";
            if (run.status == 0) {
                EXPECT_EQ(readFile(dir + "/out.ibd.gz"), expected) << at;
            } else {
                EXPECT_EQ(run.status, 1) << at << run.err;
                EXPECT_TRUE(std::regex_match(run.err, message)) << at << run.err;
                EXPECT_NE(access((dir + "/out.ibd.gz").c_str(), F_OK), 0)
                    << at << "a failed run's output is left";
            }
        }
        EXPECT_EQ(run.status, 0) << "the loosest limit: " << run.err;
    }
}
#endif

}  // namespace
