// corvan-ibd on the bundled MaCS panels, black-box: the same panels written
// with --to-vcf as VCF, bgzipped VCF and BCF give exactly the segments of
// the MaCS text, in every mode and layout; region and sample subsets give
// the segments of the file cut down by hand; .gz output reads back; a
// closed pipe ends the run quietly.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <zlib.h>

#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using namespace corvan::testing;

// Checks the program from outside: every test starts it as a child process in a temporary
// directory and compares its output text exactly, so the order of lines counts too. The fixture
// first converts one MaCS panel to three VCF encodings and a map, and the tests then name those
// files relative to that directory. The expected text comes from a run on the MaCS file itself, or
// on a VCF cut down by cutVcf, so no segment lists are stored here. Index files, sample lists and
// damaged copies are made by the tests that need them.
const std::string kExamples = CORVAN_EXAMPLES;

// Runs corvan-ibd in dir; an hbd.txt of an earlier run is removed first, so
// that a run that writes none cannot pass for one that does.
ProgramRun ibd(const std::vector<std::string>& args, const std::string& dir) {
    // The result is ignored because the file is normally absent. A caller that wants an earlier
    // run's hbd.txt must read it before calling this again.
    std::remove((dir + "/hbd.txt").c_str());
    return runProgram(CORVAN_IBD_PATH, args, dir);
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// gzread runs on through concatenated gzip members, so a BGZF file of many blocks comes back as
// one text. It also hands plain text through unchanged, so a matching result alone does not prove
// that the file was compressed. A read error ends the loop like the end of the file does, and
// shows up as a text that is too short.
std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    std::string text;
    char buf[65536];
    int n;
    while ((n = gzread(file, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    gzclose(file);
    return text;
}

// Converts an example once per test directory.
class Example : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before each test, so no test sees files that another has left. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        dir_ = makeTempDir();
        macs_ = kExamples + "/" + GetParam();
        // Only the file name differs between the runs, so its ending selects the encoding. Each
        // run writes panel.map again with the same rate.
        for (const char* out : {"panel.vcf", "panel.vcf.gz", "panel.bcf"}) {
            const ProgramRun run =
                ibd({"-i", macs_, "--to-vcf", out, "--write-map", "panel.map", "--cm-per-mb", "40"},
                    dir_);
            ASSERT_TRUE(ranCleanly(run, ""));
        }
    }

    // The run on the MaCS text, checked to succeed.
    std::string onMacs(const std::vector<std::string>& options) {
        // A function that returns a value cannot use ASSERT, so a failed run is recorded here and
        // the caller goes on with whatever was printed.
        const ProgramRun run = ibd(with({"-i", macs_}, options), dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    std::string dir_;
    std::string macs_;
};

// The map has 40 cM per Mb, so --min-cm 0.5 asks for 12,500 bp, and the default of 2 cM, used when
// only --map is given, for 50,000 bp. Only the set with --hbd asks for hbd.txt.
const std::vector<std::vector<std::string>> kOptionSets = {
    {"--min-sites", "20"},
    {"--min-sites", "1", "--hbd", "hbd.txt"},
    {"--map", "panel.map", "--min-cm", "0.5"},
    {"--map", "panel.map"},
    {"--min-bp", "3000", "--format", "table"},
    {"--min-sites", "30", "--format", "match"},
    {"--set-maximal"},
    {"--set-maximal", "--format", "match"},
    {"--set-maximal", "--min-sites", "5", "--format", "table"},
};

TEST_P(Example, VcfAndBcfGiveTheSegmentsOfTheMacsText) {
    for (const std::vector<std::string>& options : kOptionSets) {
        const std::string expected = onMacs(options);
        // Has to be read before the inner loop, whose first run removes the file.
        const std::string expectedHbd = readFile(dir_ + "/hbd.txt");
        // Without this, two empty outputs would count as agreement.
        EXPECT_NE(expected, "");
        for (const char* input : {"panel.vcf", "panel.vcf.gz", "panel.bcf"}) {
            const ProgramRun run = ibd(with({"-i", input}, options), dir_);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, expected) << input << " " << joined(options);
            EXPECT_EQ(readFile(dir_ + "/hbd.txt"), expectedHbd);
        }
    }
}

TEST_P(Example, ReadsStandardInputAndWritesBgzf) {
    const std::string expected = onMacs({"--min-sites", "10"});
    for (const char* input : {"panel.vcf.gz", "panel.bcf"}) {
        // Standard input has no file name, so the encoding has to be recognised from the bytes.
        // Both rounds write the same out.ibd.gz, the second over the first.
        const ProgramRun run = runShell(std::string(CORVAN_IBD_PATH) + " -i - --min-sites 10 -o out.ibd.gz --threads 2 < " + input, dir_);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(gunzip(dir_ + "/out.ibd.gz"), expected);
        // BGZF: each block is a gzip member with the BC extra field.
        const std::string raw = readFile(dir_ + "/out.ibd.gz");
        // Must stop the test when it fails: substr throws if the file is shorter than its start
        // offset.
        ASSERT_GT(raw.size(), 16u);
        // The fixed gzip header takes bytes 0 to 9 and the length of the extra field bytes 10 and
        // 11, so the first subfield's two-letter id is at 12.
        EXPECT_EQ(raw.substr(12, 2), "BC");
    }
}

// The VCF text with only the records whose line passes keep, and only the
// sample columns in columns (all when empty).
std::string cutVcf(const std::string& vcf, bool (*keep)(int position),
                   const std::vector<int>& columns) {
    std::istringstream in(vcf);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Lines starting with ## pass through whole. The #CHROM line is split like a record, since
        // its sample names must be cut along with the genotypes.
        if (line.rfind("##", 0) != 0) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            // The test for '#' comes first because stoi would throw on the header's word POS.
            if (line[0] != '#' && !keep(std::stoi(fields[1]))) continue;
            if (!columns.empty()) {
                line.clear();
                // Nine fixed columns, CHROM to FORMAT, precede the samples, so columns {1, 3, 6}
                // take fields 10, 12 and 15. Each append adds a tab, and the last one is removed
                // afterwards.
                for (std::size_t i = 0; i < 9; ++i) line += fields[i] + "\t";
                for (int c : columns) line += fields[9 + static_cast<std::size_t>(c)] + "\t";
                line.pop_back();
            }
        }
        out += line + "\n";
    }
    return out;
}

// Both ends are included, as in --region 1:20000-60000; the two must be changed together.
bool inRegion(int position) { return position >= 20000 && position <= 60000; }
bool everywhere(int) { return true; }

TEST_P(Example, RegionGivesTheSegmentsOfTheRecordsInIt) {
    // A minimum shift of 14 makes a CSI index, panel.bcf.csi; the 0 in the tabix call below makes
    // panel.vcf.gz.tbi. RegionFaultsAreNamed relies on these names.
    ASSERT_EQ(bcf_index_build((dir_ + "/panel.bcf").c_str(), 14), 0);
    ASSERT_EQ(tbx_index_build((dir_ + "/panel.vcf.gz").c_str(), 0, &tbx_conf_vcf), 0);
    writeFile(dir_ + "/cut.vcf", cutVcf(readFile(dir_ + "/panel.vcf"), inRegion, {}));
    const ProgramRun expected = ibd({"-i", "cut.vcf", "--min-sites", "5"}, dir_);
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const char* input : {"panel.vcf.gz", "panel.bcf"}) {
        const ProgramRun run = ibd({"-i", input, "--region", "1:20000-60000", "--min-sites", "5"}, dir_);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected.out) << input;
    }
    // The plain VCF has no index, and the run must fail rather than read the whole file.
    const ProgramRun unindexed = ibd({"-i", "panel.vcf", "--region", "1:20000-60000", "--min-sites", "5"}, dir_);
    EXPECT_EQ(unindexed.status, 1);
    EXPECT_NE(unindexed.err.find("--region needs an index"), std::string::npos) << unindexed.err;
}

// --region names the chromosome with or without "chr", as the map does; a
// chromosome the file lacks is an error that lists the file's contigs.
TEST_P(Example, RegionFindsTheChromosomeOfTheFile) {
    ASSERT_EQ(bcf_index_build((dir_ + "/panel.bcf").c_str(), 14), 0);
    ASSERT_EQ(tbx_index_build((dir_ + "/panel.vcf.gz").c_str(), 0, &tbx_conf_vcf), 0);
    const std::string noMap = "corvan-ibd: warning: no --map: the cM column assumes 1 cM per Mb\n";
    for (const std::string input : {"panel.vcf.gz", "panel.bcf"}) {
        const ProgramRun expected =
            ibd({"-i", input, "--region", "1:20000-60000", "--min-sites", "5"}, dir_);
        ASSERT_EQ(expected.status, 0) << expected.err;
        // The whole of standard error is compared, so a region run may add no line of its own to
        // the map warning.
        EXPECT_EQ(expected.err, noMap);
        const ProgramRun prefixed =
            ibd({"-i", input, "--region", "chr1:20000-60000", "--min-sites", "5"}, dir_);
        EXPECT_EQ(prefixed.out, expected.out) << input;
        EXPECT_EQ(prefixed.err, noMap) << input;
        const ProgramRun unknown =
            ibd({"-i", input, "--region", "chr21", "--min-sites", "5"}, dir_);
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err, "corvan-ibd: no chromosome 'chr21' in " + input +
                                   "; its contigs: 1\n");
    }
}

// A region without records, an index that cannot be read, and a region
// that is none, each with its own message (and no other line).
TEST_P(Example, RegionFaultsAreNamed) {
    ASSERT_EQ(bcf_index_build((dir_ + "/panel.bcf").c_str(), 14), 0);
    ASSERT_EQ(tbx_index_build((dir_ + "/panel.vcf.gz").c_str(), 0, &tbx_conf_vcf), 0);
    for (const std::string input : {"panel.vcf.gz", "panel.bcf"}) {
        const std::string index = input + (input == "panel.bcf" ? ".csi" : ".tbi");
        const std::string again = input == "panel.bcf" ? "'bcftools index'" : "'tabix -p vcf'";
        // Keeps the first 40 bytes of the index under another name, beside a full copy of the
        // data. The intact pair stays usable for the other cases.
        writeFile(dir_ + "/damaged-" + index, readFile(dir_ + "/" + index).substr(0, 40));
        writeFile(dir_ + "/damaged-" + input, readFile(dir_ + "/" + input));
        const struct {
            std::string file, region, message;
        } cases[] = {
            {input, "1:1-100", input + ": no records in region 1:1-100"},
            {input, "2", "no chromosome '2' in " + input + "; its contigs: 1"},
            {input, "1:x", input + ": --region 1:x is not CHROM[:BEG-END]"},
            {"damaged-" + input, "1",
             "damaged-" + input + ": the index damaged-" + index +
                 " cannot be read: it is damaged, or is no index; make it again with " + again},
        };
        for (const auto& c : cases) {
            const ProgramRun run =
                ibd({"-i", c.file, "--region", c.region, "--min-sites", "5"}, dir_);
            EXPECT_EQ(run.status, 1) << c.file << " " << c.region;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "corvan-ibd: " + c.message + "\n");
        }
        // An index older than its file: the segments, with a warning.
        const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Sets access and modification time far into the past. This has to follow the cases above,
        // whose exact messages leave no room for the age warning.
        ASSERT_EQ(utimes((dir_ + "/" + index).c_str(), old), 0);
        const ProgramRun outdated = ibd({"-i", input, "--region", "1", "--min-sites", "5"}, dir_);
        EXPECT_EQ(outdated.status, 0) << outdated.err;
        EXPECT_NE(outdated.out, "");
        EXPECT_EQ(outdated.err, "corvan-ibd: warning: no --map: the cM column assumes 1 cM per Mb\n"
                                "corvan-ibd: warning: " + input + ": the index " + index +
                                    " is older than the file: make it again if the file has "
                                    "changed\n");
    }
}

TEST_P(Example, SampleSubsetsGiveTheSegmentsOfTheColumnsKept) {
    // The CRLF ending and the blank line are deliberate: the list must still name just S1, S3 and
    // S6.
    writeFile(dir_ + "/keep.txt", "S1\nS3\r\n\nS6\n");
    const std::string vcf = readFile(dir_ + "/panel.vcf");
    const std::size_t header = vcf.find("#CHROM");
    const std::string columns = vcf.substr(header, vcf.find('\n', header) - header);
    // Nine fixed columns and n samples are separated by 8 + n tabs, so 11 tabs mean 3 samples.
    const int samples = static_cast<int>(std::count(columns.begin(), columns.end(), '\t')) - 8;
    std::string drop;
    for (int s = 0; s < samples; ++s) {
        // Lists every sample that keep.txt does not, so both options leave the same three and
        // share one expected output.
        if (s != 1 && s != 3 && s != 6) drop += "S" + std::to_string(s) + "\n";
    }
    writeFile(dir_ + "/drop.txt", drop);
    writeFile(dir_ + "/cut.vcf", cutVcf(readFile(dir_ + "/panel.vcf"), everywhere, {1, 3, 6}));
    const ProgramRun expected = ibd({"-i", "cut.vcf", "--min-sites", "3"}, dir_);
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const char* input : {"panel.vcf", "panel.bcf"}) {
        for (const char* option : {"--samples", "--exclude-samples"}) {
            const std::string list = std::string(option) == "--samples" ? "keep.txt" : "drop.txt";
            const ProgramRun run = ibd({"-i", input, option, list, "--min-sites", "3"}, dir_);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, expected.out) << input << " " << option;
        }
    }
}

TEST_P(Example, ClosedPipeEndsQuietly) {
    // The pipeline's own status would be that of head, so the subshell saves the program's in a
    // file. The low threshold makes for a long output, as the program must still be writing when
    // head leaves after 10 bytes.
    const ProgramRun run = runShell(
        "(" + std::string(CORVAN_IBD_PATH) + " -i panel.bcf --min-sites 1; echo $? > status) | head -c 10 > /dev/null",
        dir_);
    // A shell reports 128 plus the signal number for a process ended by a signal, and SIGPIPE is
    // 13.
    EXPECT_EQ(readFile(dir_ + "/status"), "141\n");
    EXPECT_EQ(run.err, "");
}

// A full disk and the file size limit end the run with corvan's write error.
TEST_P(Example, OutputThatCannotBeWrittenIsAnError) {
    const std::string ibdPath = CORVAN_IBD_PATH;
    // /dev/full refuses writes with ENOSPC. Passing the ulimit size raises SIGXFSZ, which by
    // default kills the process; the expected message and status 1 hold only if the program
    // survives the signal and sees the write fail with EFBIG. With exec, the shell is replaced and
    // the status is the program's own.
    const struct {
        std::string command, err;
    } faults[] = {
        {"exec " + ibdPath + " -i panel.bcf --min-sites 1 > /dev/full",
         "corvan-ibd: error writing standard output: No space left on device\n"},
        {"ulimit -f 1; exec " + ibdPath + " -i panel.bcf --min-sites 1 > out",
         "corvan-ibd: error writing standard output: File too large\n"},
    };
    for (const auto& fault : faults) {
        const ProgramRun run = runShell(fault.command, dir_);
        EXPECT_EQ(run.err, fault.err) << fault.command;
        EXPECT_EQ(run.status, 1) << fault.command;
    }
}

// Each TEST_P above runs once for each of these files, which are looked up under kExamples.
INSTANTIATE_TEST_SUITE_P(Panels, Example,
                         ::testing::Values("macs-m20.macs", "macs-m200-t4-200sites.macs"));

TEST(MultiAllelic, TheFourAlleleExampleBecomesMultiAltRecords) {
    const std::string dir = makeTempDir();
    const ProgramRun run =
        ibd({"-i", kExamples + "/macs-m200-t4-200sites.macs", "--to-vcf", "panel.vcf"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // The tabs on both sides make this match the whole REF and ALT fields; one such record is
    // enough.
    EXPECT_NE(readFile(dir + "/panel.vcf").find("\tA\tC,G,T\t"), std::string::npos);
}

}  // namespace
