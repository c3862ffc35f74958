// corvan-ibd on threads against corvan-ibd on one: the same bytes on
// standard output and in the homozygosity file, the same messages and exit
// status, for 1 to 8 threads and ranges of every length from one record, on
// random panels of many small chromosomes, on the bundled examples, and on
// runs that fail in the middle (a faulty record, a damaged file, a full
// disk). The VCF inputs are plain and bgzipped, in blocks of text of every
// size from one line, so that their records are parsed on the threads too;
// and every packing of a panel gives its plain text's output.
#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gzip_text.h"
#include "random_vcf_case.h"
#include "run_program.h"

namespace {

const std::string kIbd = CORVAN_IBD_PATH;
const std::string kExamples = CORVAN_EXAMPLES;

struct RandomPanel {
    std::string vcf;
    std::string map;  // of every chromosome, its rate changing along it
    int longestChromosome = 0;
};

// Samples copy a few founders with switches and some noise, so that long
// segments and haplotypes identical over whole ranges are common; up to six
// chromosomes, so that ranges end at chromosome ends too. The chromosomes
// are c0, c1 and so on, the names the faulty records below use.
RandomPanel randomPanel(std::mt19937& rng) {
    PanelShape shape;
    shape.maxSamples = 7;
    shape.maxChromosomes = 6;
    shape.maxRecords = 40;
    shape.switchOdds = 13;
    shape.noiseOdds = 10;
    VcfCase c = randomVcfCase(rng, shape);
    RandomPanel panel;
    for (std::size_t n = 0; n < c.chromosomes.size(); ++n) {
        Chromosome& chrom = c.chromosomes[n];
        chrom.vcfName = chrom.mapName = "c" + std::to_string(n);
        panel.longestChromosome =
            std::max(panel.longestChromosome, static_cast<int>(chrom.panel.codes.size()));
    }
    panel.vcf = vcfText(rng, c);
    panel.map = mapText(c);
    return panel;
}

// The panel as a user's file may have it: now and then with CR LF line
// ends, blank and '#' lines between the records, or no line feed at the end.
std::string roughen(const std::string& vcf, std::mt19937& rng) {
    const std::string lineEnd = uniform(rng, 0, 3) != 0 ? "\n" : uniform(rng, 0, 2) != 0 ? "\r\n" : "\r\r\n";
    std::string text;
    for (std::size_t begin = 0; begin < vcf.size();) {
        const std::size_t end = vcf.find('\n', begin);
        text.append(vcf, begin, end - begin);
        text += lineEnd;
        if (vcf[begin] != '#' && uniform(rng, 0, 15) == 0) text += uniform(rng, 0, 1) ? "\n" : "# note\n";
        begin = end + 1;
    }
    // No line end at the end, or a carriage return alone, which the input's
    // end takes as it takes one before a line feed.
    const int least = lineEnd.size() == 3 ? 2 : 1;
    if (uniform(rng, 0, 3) == 0) text.resize(text.size() - uniform(rng, least, static_cast<int>(lineEnd.size())));
    return text;
}

// Writes text as BGZF in blocks that end at random places, many of them
// within a line.
void writeBgzf(const std::string& path, const std::string& text, std::mt19937& rng) {
    BGZF* file = bgzf_open(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t piece = std::min<std::size_t>(text.size() - at, uniform(rng, 1, 3000));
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
                       std::mt19937& rng) {
    const std::string name = packing == Packing::plain ? "panel.vcf" : "panel.vcf.gz";
    const std::string path = dir + "/" + name;
    const std::size_t half = vcf.size() / 2;
    switch (packing) {
        case Packing::plain: writeFile(path, vcf); break;
        case Packing::bgzf: writeBgzf(path, vcf, rng); break;
        case Packing::gzip: writeFile(path, deflated(vcf, 6, 16 + 15)); break;
        case Packing::bgzfThenGzip:
            writeBgzf(path, vcf.substr(0, half), rng);
            writeFile(path, readFile(path) + deflated(vcf.substr(half), 6, 16 + 15));
            break;
    }
    return name;
}

std::string blockBytes(std::mt19937& rng) {
    return std::to_string(uniform(rng, 0, 3) == 0 ? uniform(rng, 1, 20) : uniform(rng, 20, 3000));
}

// The run's standard output, homozygosity file, messages and status as one
// text to compare.
std::string outcome(const std::vector<std::string>& args, const std::string& dir) {
    std::remove((dir + "/hbd.txt").c_str());  // no run may pass on another's file
    const ProgramRun run = runProgram(kIbd, args, dir);
    return "status " + std::to_string(run.status) + "\nstderr:\n" + run.err + "stdout:\n" +
           run.out + "hbd:\n" + readFile(dir + "/hbd.txt");
}

// htslib's own log lines ("[E::bgzf_read_block] ..."), which its threaded
// BGZF reader words otherwise, left out.
std::string withoutHtslibLog(const std::string& text) {
    std::string kept;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(begin, 1, "[") != 0 || text.find("::", begin) != begin + 2) {
            kept.append(text, begin, end - begin);
        }
        begin = end;
    }
    return kept;
}

std::string threads(int t) { return "--threads=" + std::to_string(t); }

// The thresholds and layouts of a random case.
std::vector<std::string> randomOptions(std::mt19937& rng) {
    std::vector<std::string> options = {"--hbd", "hbd.txt"};
    switch (uniform(rng, 0, 5)) {
        case 0: options.push_back("--set-maximal"); break;
        case 5:
            // cM from the map, with bp now and then: both limits that a
            // range starts part-way along.
            options.insert(options.end(), {"--map", "panel.map", "--min-cm", std::to_string(uniform(rng, 0, 30) / 10.0)});
            if (uniform(rng, 0, 1)) options.insert(options.end(), {"--min-bp", std::to_string(uniform(rng, 1, 200))});
            break;
        case 1: options.insert(options.end(), {"--min-bp", std::to_string(uniform(rng, 1, 200))}); break;
        case 2:
            options.insert(options.end(), {"--tolerant", "--min-mac", "1", "--min-seed", "0.0001",
                                           "--min-markers", "2", "--min-output", "0.0001"});
            break;
        default: options.insert(options.end(), {"--min-sites", std::to_string(uniform(rng, 1, 8))});
    }
    const char* layouts[] = {"ibd", "table", "match"};
    options.insert(options.end(), {"--format", layouts[uniform(rng, 0, 2)]});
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
    std::mt19937 rng(15);
    const std::string dir = makeTempDir();
    for (int trial = 0; trial < 60; ++trial) {
        const RandomPanel random = randomPanel(rng);
        const int longest = random.longestChromosome;
        writeFile(dir + "/panel.map", random.map);
        const std::string vcf = roughen(random.vcf, rng);
        const std::string panel = writePanel(dir, vcf, kPackings[trial % 4], rng);
        const std::vector<std::string> args = with({"-i", panel}, randomOptions(rng));
        const std::string expected = outcome(with(args, {threads(1)}), dir);
        // Every panel and map is sound: a run that fails would compare only
        // its message.
        ASSERT_EQ(expected.rfind("status 0\n", 0), 0u) << expected;
        for (int t = 1; t <= 8; ++t) {
            const int sites = uniform(rng, 1, longest + 1);
            const std::string bytes = blockBytes(rng);
            const std::string got = outcome(
                with(args, {threads(t), "--range-sites", std::to_string(sites), "--block-bytes", bytes}),
                dir);
            ASSERT_EQ(expected, got) << "trial " << trial << ", " << panel << ", " << t
                                     << " threads, ranges of " << sites << ", blocks of " << bytes;
        }
    }
}

// The compressed text is read past htslib, on one thread too: every
// packing of a panel gives the plain text's output, and a BGZF file without
// its end-of-file block the warning that htslib gives, on any number of
// threads.
TEST(CompressedPanels, GiveThePlainTextsOutput) {
    std::mt19937 rng(31);
    const std::string dir = makeTempDir();
    const std::string warning = "[W::bgzf_read_block] EOF marker is absent. The input may be truncated\n";
    for (int trial = 0; trial < 20; ++trial) {
        const std::string vcf = roughen(randomPanel(rng).vcf, rng);
        const std::vector<std::string> options = {"--min-sites", "2", "--hbd", "hbd.txt"};
        const std::string expected = outcome(with({"-i", writePanel(dir, vcf, Packing::plain, rng)}, options), dir);
        for (const Packing packing : {Packing::bgzf, Packing::gzip, Packing::bgzfThenGzip}) {
            const std::vector<std::string> args = with({"-i", writePanel(dir, vcf, packing, rng)}, options);
            EXPECT_EQ(outcome(args, dir), expected) << "trial " << trial << ", packing " << static_cast<int>(packing);
        }
        const std::string bgzf = readFile(dir + "/" + writePanel(dir, vcf, Packing::bgzf, rng));
        writeFile(dir + "/panel.vcf.gz", bgzf.substr(0, bgzf.size() - 28));
        for (const int t : {1, 3}) {
            const std::string got = outcome(with({"-i", "panel.vcf.gz", threads(t)}, options), dir);
            EXPECT_EQ(got, std::string(expected).insert(expected.find("stderr:\n") + 8, warning))
                << "trial " << trial << ", " << t << " threads";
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
    std::mt19937 rng(37);
    writeBgzf(dir + "/panel.vcf.gz", vcf.substr(0, 40), rng);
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
    std::mt19937 rng(16);
    const std::string dir = makeTempDir();
    const std::string vcf = randomPanel(rng).vcf;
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
                           kPackings[line % 4], rng);
            const std::vector<std::string> args = {"-i", panel, "--min-sites", "2", "--hbd",
                                                   "hbd.txt"};
            const std::string expected = outcome(with(args, {threads(1)}), dir);
            ASSERT_EQ(expected.rfind("status 1\n", 0), 0u) << expected;
            for (int t = 2; t <= 8; t += 2) {
                const std::string bytes = blockBytes(rng);
                ASSERT_EQ(expected, outcome(with(args, {threads(t), "--range-sites", "3",
                                                        "--block-bytes", bytes}),
                                            dir))
                    << "fault before record " << line << ", " << panel << ", " << t
                    << " threads, blocks of " << bytes;
            }
        }
    }
}

// A compressed panel cut short, or with a byte spoilt, at places all
// through it: whatever the one-thread run makes of it, the threads make the
// same.
TEST_F(Threads, ADamagedFileEndsTheRunAsOnOneThread) {
    std::mt19937 rng(17);
    const std::string dir = makeTempDir();
    const std::string vcf = randomPanel(rng).vcf;
    for (const Packing packing : {Packing::bgzf, Packing::gzip, Packing::bgzfThenGzip}) {
        const std::string whole = readFile(dir + "/" + writePanel(dir, vcf, packing, rng));
        for (int trial = 0; trial < 40; ++trial) {
            std::string damaged = whole;
            const std::size_t at = static_cast<std::size_t>(uniform(rng, 0, static_cast<int>(whole.size()) - 1));
            if (trial % 2 == 0) {
                damaged.resize(at);
            } else {
                damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
            }
            writeFile(dir + "/panel.vcf.gz", damaged);
            const std::vector<std::string> args = {"-i", "panel.vcf.gz", "--min-sites", "2", "--hbd",
                                                   "hbd.txt"};
            const std::string expected = withoutHtslibLog(outcome(with(args, {threads(1)}), dir));
            for (int t = 2; t <= 8; t += 3) {
                const std::string bytes = blockBytes(rng);
                ASSERT_EQ(expected, withoutHtslibLog(outcome(
                                        with(args, {threads(t), "--block-bytes", bytes}), dir)))
                    << static_cast<int>(packing) << (trial % 2 == 0 ? " cut at " : " spoilt at ") << at
                    << ", " << t << " threads, blocks of " << bytes;
            }
        }
    }
}

// A bgzipped panel whose first record's text ends its block, its line feed
// in a damaged block after it: the damage is found on reading that record,
// before the threads take over.
TEST_F(Threads, DamageRightAfterTheFirstRecordEndsTheRunAsOnOneThread) {
    std::mt19937 rng(29);
    const std::string dir = makeTempDir();
    const std::string vcf = randomPanel(rng).vcf;
    const std::size_t firstRecord = vcf.find("\nc0\t") + 1;
    const std::size_t split = vcf.find('\n', firstRecord);
    writeBgzf(dir + "/head.gz", vcf.substr(0, split), rng);
    writeBgzf(dir + "/rest.gz", vcf.substr(split), rng);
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
        const std::string expected = withoutHtslibLog(outcome(with(args, {threads(1)}), dir));
        ASSERT_NE(expected.find("is damaged or truncated"), std::string::npos) << f.fault << ": " << expected;
        for (int t = 2; t <= 8; t += 3) {
            EXPECT_EQ(expected, withoutHtslibLog(outcome(with(args, {threads(t)}), dir)))
                << f.fault << ", " << t << " threads";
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
    std::mt19937 rng(23);
    const std::string dir = makeTempDir();
    const std::string panel = writePanel(dir, randomPanel(rng).vcf, Packing::bgzf, rng);
    const std::string args = " -i " + panel + " --min-sites 2 -o out.ibd.gz --threads ";
    ASSERT_EQ(runShell("exec " + kIbd + args + "1", dir).status, 0);
    const std::string expected = readFile(dir + "/out.ibd.gz");
    // htslib may say first that it could not open the file.
    const std::regex message(
        "(\\[E::[^\n]*\n)*"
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
