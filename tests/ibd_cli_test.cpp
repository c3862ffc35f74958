// The command line of corvan-ibd, black-box, as one table: arguments and
// input files in, standard output, standard error and exit status out. Every
// error and warning the program gives about its options (--tolerant's
// included), its input and its map has a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gzip_text.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

// Runs the corvan-ibd program on small panels written to temporary directories and compares its
// text, files and exit status with what is expected. Constants and builders make the panels, a
// table of rows drives one parameterised test, and the tests after it take what a row cannot hold:
// wide records, closed pipes, signals, run logs, a terminal and the documentation of the options.
// The expected lines are worked out from the constants, so a changed allele, position or map point
// changes many rows. The constants are initialised in the order written, so one that uses another
// has to stand below it.
const std::string kHeader =
    "##fileformat=VCFv4.2\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";

// A record of samples A and B.
std::string rec(const std::string& chrom, int pos, const std::string& alt, const std::string& a,
                const std::string& b, const std::string& format = "GT") {
    // REF is A throughout, so alt alone sets how many alleles exist: "C" allows 0 and 1, "C,G"
    // allows 2 as well. Nothing is checked here: a and b go into the line as they stand, which
    // lets rows pass in broken genotypes such as 0|x, an empty chromosome, a position out of
    // order, or values of another field when format is DP.
    return chrom + "\t" + std::to_string(pos) + "\t.\tA\t" + alt + "\t.\t.\t.\t" + format + "\t" +
           a + "\t" + b + "\n";
}

// Three records on which A's first haplotype and B's second agree
// throughout, and A's second and B's second, and A's two haplotypes, at the
// first two.
const std::string kPanel = kHeader + rec("chr1", 100, "C", "0|0", "1|0") +
                           rec("chr1", 200, "C,G", "2|2", "1|2") +
                           rec("chr1", 300, "C", "1|0", "0|1");
// Expected when a run without a map prints a cM column. The match layout has no such column, so
// the exact-mode match rows expect no such warning, while --tolerant and --robust with that layout
// warn in other words, because they have thresholds in cM themselves. Rows that fail expect their
// error alone, without this line.
const std::string kNoMapWarning = "corvan-ibd: warning: no --map: the cM column assumes 1 cM per Mb\n";
// A's first haplotype reads 0, 2, 1 down the three records and so does B's second. The span counts
// both ends, 300 - 100 + 1 = 201 bp, which is why --min-bp 201 keeps it and 202 drops it. At 1 cM
// per Mb the 200 bp between the ends are 0.0002 cM, printed as 0.000.
const std::string kSegment = "A\t1\tB\t2\tchr1\t100\t300\t0.000\n";
// PLINK order: chromosome, id, cM, bp. The points put position 100 at 1 cM, 200 at 2 cM by
// interpolation and 300 at 3 cM. The name 1 serves the panel's chr1, since a chromosome is looked
// up with or without that prefix.
const std::string kMap = "1 a 0 1\n1 b 1 100\n1 c 3 300\n";
// The same segment measured on kMap: 3 - 1 = 2 cM, exactly the default --min-cm, so the row that
// gives no threshold shows that a length equal to the limit passes; the row with 2.001 expects
// nothing.
const std::string kSegmentCM = "A\t1\tB\t2\tchr1\t100\t300\t2.000\n";

// n records of chromosome 1 at 100, 200, ..., on which all four haplotypes
// agree.
std::string evenRecords(int n) {
    // Both samples carry 0|1 at each record, so A's first haplotype matches B's first and A's
    // second matches B's second from end to end, while the two haplotypes of one sample differ
    // everywhere. The map rows use the even spacing to place a known share of the records past the
    // map: with ten records and a map ending at 900, one in ten lies outside; with eleven and
    // 1000, one in eleven does.
    std::string text = kHeader;
    for (int r = 1; r <= n; ++r) text += rec("1", 100 * r, "C", "0|1", "0|1");
    return text;
}

// A complete site line of five fields with nothing before it. Site positions are fractions of a
// length that the COMMAND: line gives, so without that line the text has to be refused.
const std::string kNoMacsCommand = "SITE:\t0\t0.5\t0.5\t0101\n";
// One site and four haplotypes on a length of 1000 bp. It lacks the closing TOTAL lines, so it
// serves rows that stop before the end of the text is judged, such as those that refuse an output
// name or --samples; the conversion row of the run log adds the totals itself.
const std::string kMacs = "COMMAND:\tmacs 4 1000\nSITE:\t0\t0.1\t0.5\t0101\n";
const std::string kMacsHead = "COMMAND:\tmacs 4 1000\nSITE:\t0\t0.1\t0.5\t0101\nSITE:\t1\t0.2\t0.5\t0111\n";
// Agrees with kMacsHead: two sites of four haplotypes. The row with a NUL byte in a third site
// also appends it, although the count is then off, and expects the message about the byte, which
// shows that the damage is reported before the totals are compared.
const std::string kMacsEnd = "TOTAL_SAMPLES:\t4\nTOTAL_SITES:\t2\n";

// The panel in BGZF blocks as bcftools cuts them, at line ends: the header
// and the first two records, then the third; and BGZF's end-of-file block.
const std::string kPanelBlocks = bgzfBlock(kHeader + rec("chr1", 100, "C", "0|0", "1|0") +
                                           rec("chr1", 200, "C,G", "2|2", "1|2")) +
                                 bgzfBlock(rec("chr1", 300, "C", "1|0", "0|1"));
// The third record cut in two by a block end, as bgzip cuts them.
const std::string kPanelCutInALine = bgzfBlock(kPanel.substr(0, kPanel.size() - 10));
// A block whose data is spoilt (its CRC-32 fails): the second record's
// second half and the third record.
std::string spoiltBlock(const std::string& text) {
    std::string block = bgzfBlock(text);
    // The header of a BGZF block takes 18 bytes when it holds the BC field alone, so byte 20 lies
    // in the compressed data and the block's stated length still leads to the next one. The
    // exclusive or with a value other than 0 changes the byte whatever it was.
    block[20] = static_cast<char>(block[20] ^ 0x5a);
    return block;
}
// The text searched for is 8 characters long: chr1, a tab and 200. The next 4 are a tab, the dot,
// a tab and the REF allele. The first block therefore ends after REF, in the middle of the second
// record, and the last record read whole is the one at 100, which the expected message names.
const std::size_t kSecondHalf = kPanel.find("chr1\t200") + 12;
// The end-of-file block is there, so the row cannot pass by way of the message about a file that
// lacks it: the failure has to come from the spoilt data.
const std::string kPanelSpoiltInALine =
    bgzfBlock(kPanel.substr(0, kSecondHalf)) + spoiltBlock(kPanel.substr(kSecondHalf)) + bgzfEnd();

// Made from a count and a character because a string built from the literal "\0" would be empty:
// the conversion from a C string stops at the first NUL. Added to other strings with +, it keeps
// its one byte.
const std::string kNul(1, '\0');

// The runs take place in temporary directories, so CORVAN_EXAMPLES has to be an absolute path, or
// the program would not find the file. The table rows that name the two examples write no input
// files of their own.
const std::string kTolerantVcf = std::string(CORVAN_EXAMPLES) + "/tolerant-example.vcf";
const std::string kTolerantMap = std::string(CORVAN_EXAMPLES) + "/tolerant-example.map";

// Two haploid samples that differ at 600 and 1100 only, 1 cM per 100 bp:
// the seed 100-500 (4 cM, 5 markers) and the run 700-1000 (3 cM, 3
// markers) after the gap.
std::string haploidPair(const std::string& pos, const std::string& b) {
    // A genotype of one number makes the sample haploid, so each sample has one haplotype and the
    // expected segment is between A 1 and B 1. A is always 0, so b alone decides whether the two
    // agree at a position: 0 agrees, 1 does not.
    return "1\t" + pos + "\t.\tA\tC\t.\t.\t.\tGT\t0\t" + b + "\n";
}
// There is no record at 900, so the run after the mismatch at 600 has three markers, 700, 800 and
// 1000, just as many as the extension needs. Apart from 600 and 1100 the records carry no second
// allele, so the row has to give --min-mac 0; under the default of 2 none of them would be a
// marker.
const std::string kGapPanel = kHeader + haploidPair("100", "0") + haploidPair("200", "0") +
                              haploidPair("300", "0") + haploidPair("400", "0") +
                              haploidPair("500", "0") + haploidPair("600", "1") +
                              haploidPair("700", "0") + haploidPair("800", "0") +
                              haploidPair("1000", "0") + haploidPair("1100", "1");
// Ten cM over 1000 bp puts position p at p / 100 cM: 100 is at 1, 500 at 5, 700 at 7 and 1000 at
// 10. The seed is 4 cM against --min-seed 2.8, the run after the gap 3 cM against --min-extend
// 2.1, and the joined segment 10 - 1 = 9 cM.
const std::string kGapMap = "1 a 1 100\n1 b 11 1100\n";

// --help, as the option table lays it out.
const std::string kHelp =
    "usage: corvan-ibd -i FILE [options]\n"
    "Finds the segments that haplotypes share in a phased panel: every maximal run of\n"
    "records at which two haplotypes carry the same allele and that meets every\n"
    "threshold given. Multi-allelic records are used as they are.\n"
    "\n"
    "Input\n"
    "  -i, --input FILE          phased VCF, bgzipped VCF or BCF, or MaCS text (plain or\n"
    "                            gzip), told by its content; - reads standard input\n"
    "      --chrom NAME          chromosome of MaCS input (default 1)\n"
    "      --region CHROM[:BEG-END]  only the records that start in this region (needs\n"
    "                            the file's .csi or .tbi index; default: all)\n"
    "      --samples FILE        keep only the samples named in FILE, one per line\n"
    "      --exclude-samples FILE  leave out the samples named in FILE; names the file\n"
    "                            lacks are a warning that counts them\n"
    "      --strict-samples      make those names an error\n"
    "      --missing-as-ref      read a missing allele as the reference allele, with a\n"
    "                            warning that counts them (default: an error)\n"
    "\n"
    "Map and thresholds\n"
    "      --map FILE            genetic map, plain or gzip, in one of three layouts:\n"
    "                            PLINK: chrom id cM bp, without a header\n"
    "                            HapMap: a header line, then chrom bp rate cM\n"
    "                            one chromosome: a header line, then bp rate cM\n"
    "                            (default: none; lengths in cM then assume 1 cM per Mb)\n"
    "      --min-cm X            minimum length in cM (default 2 with --map; needs --map)\n"
    "      --min-bp N            minimum length in base pairs, end - start + 1 (default:\n"
    "                            none)\n"
    "      --min-sites N         minimum length in records (default: none)\n"
    "                            without --map, --min-bp or --min-sites is needed\n"
    "\n"
    "Mode and output\n"
    "      --set-maximal         each haplotype's set-maximal matches instead of all\n"
    "                            segments (default: all segments)\n"
    "      --tolerant            segments that survive genotyping and phasing errors:\n"
    "                            exact seeds on the markers, extended across short gaps\n"
    "                            of mismatches (default: exact segments); lengths in cM,\n"
    "                            site indices count the markers\n"
    "      --min-mac N           --tolerant, --robust: markers are the records whose\n"
    "                            second most frequent allele has at least N copies\n"
    "                            (default 2)\n"
    "      --min-seed X          --tolerant: a seed is an exact run of at least X cM\n"
    "                            (default 2) ...\n"
    "      --min-markers N       ... and N markers (default 100)\n"
    "      --max-gap N           --tolerant: an extension crosses mismatches within N bp\n"
    "                            of the first one; -1: no extension (default 1000)\n"
    "      --min-extend X        --tolerant: the run past the gap's last mismatch joins\n"
    "                            when it has at least X cM (above 0, at most min-seed;\n"
    "                            default min(1, min-seed)) and floor(X / min-seed * N)\n"
    "                            markers\n"
    "      --min-output X        --tolerant: write the extended segments of at least X cM\n"
    "                            (default 2)\n"
    "      --robust              segments that survive genotyping errors and phase\n"
    "                            switches: the markers (as --min-mac gives them) smoothed\n"
    "                            and their phase repaired, exact pieces on them joined\n"
    "                            across gaps (default: exact segments); the thresholds\n"
    "                            apply to the joined segments, site indices count the\n"
    "                            markers\n"
    "      --smooth N            --robust: the neighbours of a haplotype in the sorted\n"
    "                            order agree with it at the N markers on each side of a\n"
    "                            marker (1 to 64; 0: no smoothing, no repair; default 20)\n"
    "      --smooth-support N    --robust: an allele that N neighbours or more contradict,\n"
    "                            all with one other allele, is read as theirs (0: none;\n"
    "                            default 2)\n"
    "      --switch-support N    --robust: a phase switch is repaired where N neighbours\n"
    "                            or more of a sample's haplotypes go on with its other\n"
    "                            one, and none with its own (0: none; default 2)\n"
    "      --min-piece X         --robust: the pieces joined are exact runs of at least X\n"
    "                            cM (default 1) ...\n"
    "      --min-piece-markers N  ... and N markers (default 20)\n"
    "      --join-gap N          --robust: pieces of a pair join across mismatches that\n"
    "                            lie within N bp of the first one; -1: they do not\n"
    "                            (default 500000)\n"
    "  -o, --output FILE         output file; a name ending in .gz is written as BGZF\n"
    "                            (default: standard output)\n"
    "      --compress-level N    BGZF output's level: 0 stores, 1 is the fastest, 9 the\n"
    "                            smallest (default 1)\n"
    "      --format LAYOUT       ibd: sample1 hap1 sample2 hap2 chrom start end cM\n"
    "                            table: the same with a header line and start_site\n"
    "                            end_site sites start_cM end_cM; match: MATCH A B S E\n"
    "                            in haplotype and record indices (default ibd)\n"
    "      --hbd FILE            write the segments between the two haplotypes of one\n"
    "                            sample here, in the same layout (default: left out)\n"
    "      --log FILE            write the run log here as well (default: only on\n"
    "                            standard error, when that is a terminal)\n"
    "      --sort                lines sorted by start within each chromosome, which\n"
    "                            tabix -s5 -b6 -e7 indexes; holds each chromosome's\n"
    "                            lines in memory (default: in the order found)\n"
    "      --threads N           threads: the sweep of each chromosome is cut into ranges\n"
    "                            swept at the same time on up to 6 (N/2 beyond 12;\n"
    "                            --tolerant and --robust sweep in stages instead), BGZF is\n"
    "                            written on N and VCF text read on up to 4 (N/3 beyond\n"
    "                            12); the output is the same for every N. 0 takes every\n"
    "                            core; more than the cores takes the cores (default 1)\n"
    "      --range-sites N       records per range of the threaded sweep, and at most per\n"
    "                            batch of markers of the staged one (default: about 2 MB\n"
    "                            of genotypes, from 64 to 256 records)\n"
    "      --block-bytes N       bytes of VCF text per block parsed on the threads; a\n"
    "                            line may run over several blocks (default 1048576)\n"
    "\n"
    "Conversion\n"
    "      --to-vcf FILE         write the MaCS input as phased VCF (.vcf), bgzipped VCF\n"
    "                            (.vcf.gz) or BCF (.bcf), then stop\n"
    "      --write-map FILE      with --to-vcf: also write a uniform PLINK map\n"
    "      --cm-per-mb X         the rate of that map (default 1)\n"
    "\n"
    "  -h, --help                this text\n"
    "      --version             the version\n";

using Files = std::map<std::string, std::string>;  // name: content

// One row of the table: what a run is given and what it must give back. The members are filled by
// position in kCases, so a new member goes at the end and needs a default, as after has; one put
// in between would shift the values of the rows.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    Files files;  // written to the run's directory
    // This text and err are compared whole, so an extra warning or a changed order of warnings
    // fails the row.
    std::string out;
    std::string err;
    int status;
    // An empty map means no check, so a row cannot ask for an empty directory here. When given, it
    // has to list the inputs too, since they are still there after the run.
    Files after = {};  // when given: everything in the directory after the run
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as a dump of the object's bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Everything in a run's directory but its collected standard output and
// error: the content of each file, "(not a file)" for the rest.
Files filesIn(const std::string& dir) {
    // Being a map, the result is sorted by name, so it compares equal to an expected one whatever
    // order the directory is listed in. Temporary files show up under names that no test expects,
    // which is how a leftover is caught.
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The two names belong to the harness: with them in the result, each expected directory
        // would have to repeat the run's text.
        if (name == ".stdout" || name == ".stderr") continue;
        // A named pipe or a directory must not be read: opening a pipe that nobody writes to would
        // block the test. A symbolic link to a file counts as a file, because is_regular_file
        // follows it.
        files[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "(not a file)";
    }
    return files;
}

// The argument is written as the panel has it, a chromosome and position such as chr1:100. The
// prefix names panel.vcf, so only rows whose input has that name can use it.
std::string ref(const std::string& where) { return "corvan-ibd: panel.vcf: " + where + ": "; }

// clang-format off
const std::vector<Case> kCases = {
    // Segments and layouts.
    {"segment", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kPanel}}, kSegment, kNoMapWarning, 0},
    {"min_bp", {"-i", "panel.vcf", "--min-bp", "201"}, {{"panel.vcf", kPanel}}, kSegment, kNoMapWarning, 0},
    {"min_bp_too_long", {"-i", "panel.vcf", "--min-bp", "202"}, {{"panel.vcf", kPanel}}, "", kNoMapWarning, 0},
    {"map_default_2_cM", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", kMap}}, kSegmentCM, "", 0},
    {"map_min_cm", {"-i", "panel.vcf", "--map", "m.map", "--min-cm", "2.001"}, {{"panel.vcf", kPanel}, {"m.map", kMap}}, "", "", 0},
    {"hbd_file", {"-i", "panel.vcf", "--min-sites", "2", "--hbd", "h.ibd"}, {{"panel.vcf", kPanel}},
     kSegment + "A\t2\tB\t2\tchr1\t100\t200\t0.000\n", kNoMapWarning, 0},
    {"table", {"-i", "panel.vcf", "--map", "m.map", "--format", "table"}, {{"panel.vcf", kPanel}, {"m.map", kMap}},
     "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\tstart_site\tend_site\tsites\tstart_cM\tend_cM\n"
     "A\t1\tB\t2\tchr1\t100\t300\t2.000\t0\t2\t3\t1.000000\t3.000000\n", "", 0},
    // A write error names the output that failed.
    {"output_full", {"-i", "panel.vcf", "--min-sites", "2", "-o", "/dev/full"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: error writing /dev/full: No space left on device\n", 1},
    {"hbd_full", {"-i", "panel.vcf", "--min-sites", "2", "--hbd", "/dev/full"}, {{"panel.vcf", kPanel}},
     kSegment + "A\t2\tB\t2\tchr1\t100\t200\t0.000\n", "corvan-ibd: error writing /dev/full: No space left on device\n", 1},
    // Sorted lines are written at the chromosome's end.
    {"sorted_output_full", {"-i", "panel.vcf", "--min-sites", "2", "--sort", "-o", "/dev/full"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: error writing /dev/full: No space left on device\n", 1},
    {"to_vcf_full", {"-i", "panel.macs", "--to-vcf", "/dev/full"},
     {{"panel.macs", "COMMAND:\tmacs 4 1000\nSITE:\t0\t0.1\t0.5\t0101\n"}}, "",
     "corvan-ibd: error writing /dev/full: No space left on device\n", 1},
    {"match", {"-i", "panel.vcf", "--min-sites", "2", "--format", "match"}, {{"panel.vcf", kPanel}},
     "MATCH\t0\t3\t0\t2\nMATCH\t1\t3\t0\t1\n", "", 0},
    {"match_tolerant", {"-i", "panel.vcf", "--format", "match", "--tolerant", "--min-mac", "0", "--min-seed", "0.0001",
      "--min-markers", "3", "--min-output", "0"}, {{"panel.vcf", kPanel}},
     "MATCH\t0\t3\t0\t2\n", "corvan-ibd: warning: no --map: the lengths in cM assume 1 cM per Mb\n", 0},
    // A carriage return ends the last line, which has no line feed.
    {"last_line_cr", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kPanel.substr(0, kPanel.size() - 1) + "\r"}},
     kSegment, kNoMapWarning, 0},
    {"unphased_homozygote", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "1/1", "1|1") + rec("1", 6, "C", "0|1", "0|1")}}, "", kNoMapWarning, 0},
    {"haploid_sample", {"-i", "panel.vcf", "--min-sites", "2"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "1", "0|1") + rec("1", 6, "C", "0", "1|0")}},
     "A\t1\tB\t2\t1\t5\t6\t0.000\n", kNoMapWarning, 0},
    {"missing_as_ref", {"-i", "panel.vcf", "--min-sites", "2", "--missing-as-ref"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", ".|1", "./.") + rec("1", 6, "C", "0|1", "0|1")}},
     "A\t1\tB\t1\t1\t5\t6\t0.000\n", kNoMapWarning +
     "corvan-ibd: warning: panel.vcf: 3 missing alleles were read as the reference allele (--missing-as-ref)\n", 0},

    // Options.
    {"help", {"--help"}, {}, kHelp, "", 0},
    {"no_arguments", {}, {}, "", kHelp, 1},
    {"version", {"--version"}, {}, "corvan-ibd 0.1.0\n", "", 0},
    {"no_input", {"--min-sites", "3"}, {}, "", "corvan-ibd: missing -i: give the input file (VCF, BCF or MaCS; - for standard input)\n", 1},
    {"unknown_option", {"-i", "panel.vcf", "--bogus", "3"}, {}, "", "corvan-ibd: unknown option --bogus; see --help\n", 1},
    {"missing_argument", {"-i"}, {}, "", "corvan-ibd: option -i needs an argument; see --help\n", 1},
    {"stray_word", {"panel.vcf"}, {}, "", "corvan-ibd: unexpected argument 'panel.vcf': give the input with -i; see --help\n", 1},
    // A long option may be abbreviated while it stays unambiguous.
    {"abbreviation", {"-i", "panel.vcf", "--min-si", "3"}, {{"panel.vcf", kPanel}}, kSegment, kNoMapWarning, 0},
    {"ambiguous_option", {"-i", "panel.vcf", "--min", "4"}, {}, "",
     "corvan-ibd: option '--min' is ambiguous: --min-cm, --min-bp, --min-sites, --min-mac, --min-seed, "
     "--min-markers, --min-extend, --min-output, --min-piece, --min-piece-markers\n", 1},
    {"ambiguous_option_with_value", {"-i", "panel.vcf", "--ma=m.map"}, {}, "",
     "corvan-ibd: option '--ma' is ambiguous: --map, --max-gap\n", 1},
    {"abbreviation_missing_argument", {"--inp"}, {}, "", "corvan-ibd: option --input needs an argument; see --help\n", 1},
    {"argument_not_taken", {"-i", "panel.vcf", "--min-sites", "3", "--set-max=yes"}, {}, "",
     "corvan-ibd: option --set-maximal takes no argument, not 'yes'\n", 1},
    {"unknown_letter_before_another", {"-xi", "panel.vcf"}, {}, "", "corvan-ibd: unknown option -x; see --help\n", 1},
    // hap-ibd's parameter=value arguments, answered with the options that
    // replace them; its seeds and extensions are --tolerant's.
    {"hap_ibd_input", {"gt=data.vcf.gz"}, {}, "", "corvan-ibd: 'gt=data.vcf.gz' is hap-ibd's form: use -i data.vcf.gz\n", 1},
    {"hap_ibd_run", {"gt=data.vcf.gz", "map=plink.map", "out=run", "min-seed=3", "max-gap=500", "nthreads=4",
      "excludesamples=out.txt"}, {}, "",
     "corvan-ibd: 'gt=data.vcf.gz map=plink.map out=run min-seed=3 max-gap=500 nthreads=4 excludesamples=out.txt' "
     "is hap-ibd's form: use -i data.vcf.gz --map plink.map -o run.ibd.gz --hbd run.hbd.gz --tolerant --min-seed 3 "
     "--max-gap 500 --threads 4 --exclude-samples out.txt\n", 1},
    {"hap_ibd_and_stray_word", {"gt=data.vcf.gz", "gt=", "panel.vcf"}, {}, "",
     "corvan-ibd: unexpected argument 'gt=': give the input with -i; see --help\n", 1},
    {"no_threshold", {"-i", "panel.vcf"}, {}, "", "corvan-ibd: give a minimum length: --min-bp N or --min-sites N, or --map with --min-cm X\n", 1},
    {"min_cm_without_map", {"-i", "panel.vcf", "--min-cm", "1"}, {}, "",
     "corvan-ibd: --min-cm needs --map: without a map there are no cM; give --min-bp or --min-sites instead\n", 1},
    {"bad_number", {"-i", "panel.vcf", "--min-sites", "3x"}, {}, "",
     "corvan-ibd: --min-sites needs a number of records from 0 to 2147483647, not '3x'\n", 1},
    {"bad_format", {"-i", "panel.vcf", "--min-sites", "3", "--format", "csv"}, {}, "",
     "corvan-ibd: --format needs ibd, table or match, not 'csv'\n", 1},
    {"sort_match", {"-i", "panel.vcf", "--min-sites", "3", "--format", "match", "--sort"}, {}, "",
     "corvan-ibd: --sort is for the ibd and table layouts: MATCH lines have no chromosome and position columns\n", 1},
    {"bad_compress_level", {"-i", "panel.vcf", "--min-sites", "3", "-o", "x.ibd.gz", "--compress-level", "10"}, {}, "",
     "corvan-ibd: --compress-level needs a level from 0 to 9, not '10'\n", 1},
    {"compress_level_without_gz", {"-i", "panel.vcf", "--min-sites", "3", "-o", "x.ibd", "--compress-level", "5"}, {}, "",
     "corvan-ibd: --compress-level is for BGZF output: give -o or --hbd a name ending in .gz\n", 1},
    {"bad_threads", {"-i", "panel.vcf", "--min-sites", "3", "--threads", "-1"}, {}, "",
     "corvan-ibd: --threads needs a number of threads from 0 to 1024, not '-1'\n", 1},
    {"bad_range_sites", {"-i", "panel.vcf", "--min-sites", "3", "--range-sites", "0"}, {}, "",
     "corvan-ibd: --range-sites needs a number of records from 1 to 1048576, not '0'\n", 1},
    {"write_map_alone", {"-i", "panel.vcf", "--write-map", "x.map"}, {}, "",
     "corvan-ibd: --write-map needs --to-vcf: it writes the map of the converted panel\n", 1},
    {"to_vcf_of_vcf", {"-i", "panel.vcf", "--to-vcf", "x.vcf"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --to-vcf converts MaCS input, and panel.vcf is already VCF or BCF\n", 1},

    // An output that is an input or another output is refused before any
    // file is opened: the same file by device and inode, or, before it
    // exists, the same path once resolved. Standard input and output, and
    // devices, may be named twice.
    {"output_is_input", {"-i", "panel.vcf", "--min-sites", "3", "-o", "panel.vcf"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: -o panel.vcf is the input (-i): choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"output_is_input_by_another_path", {"-i", "panel.vcf", "--min-sites", "3", "-o", "./panel.vcf"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: -o ./panel.vcf is the input (-i): choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"hbd_is_input", {"-i", "panel.vcf", "--min-sites", "3", "--hbd", "panel.vcf"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --hbd panel.vcf is the input (-i): choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"output_is_map", {"-i", "panel.vcf", "--map", "m.map", "-o", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", kMap}}, "",
     "corvan-ibd: -o m.map is the map (--map): choose another output name\n", 1, {{"panel.vcf", kPanel}, {"m.map", kMap}}},
    {"output_is_sample_list", {"-i", "panel.vcf", "--min-sites", "3", "--samples", "keep.txt", "-o", "keep.txt"},
     {{"panel.vcf", kPanel}, {"keep.txt", "A\n"}}, "",
     "corvan-ibd: -o keep.txt is the sample list (--samples): choose another output name\n", 1,
     {{"panel.vcf", kPanel}, {"keep.txt", "A\n"}}},
    {"hbd_is_excluded_list", {"-i", "panel.vcf", "--min-sites", "3", "--exclude-samples", "drop.txt", "--hbd", "drop.txt"},
     {{"panel.vcf", kPanel}, {"drop.txt", "B\n"}}, "",
     "corvan-ibd: --hbd drop.txt is the sample list (--exclude-samples): choose another output name\n", 1,
     {{"panel.vcf", kPanel}, {"drop.txt", "B\n"}}},
    {"hbd_is_output", {"-i", "panel.vcf", "--min-sites", "3", "-o", "x.ibd.gz", "--hbd", "x.ibd.gz"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --hbd x.ibd.gz is also the output of -o: choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"hbd_is_output_by_another_path", {"-i", "panel.vcf", "--min-sites", "3", "-o", "x.ibd", "--hbd", "./x.ibd"},
     {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --hbd ./x.ibd is also the output of -o: choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"hbd_is_existing_output", {"-i", "panel.vcf", "--min-sites", "3", "-o", "x.ibd", "--hbd", "x.ibd"},
     {{"panel.vcf", kPanel}, {"x.ibd", "mine\n"}}, "",
     "corvan-ibd: --hbd x.ibd is also the output of -o: choose another output name\n", 1,
     {{"panel.vcf", kPanel}, {"x.ibd", "mine\n"}}},
    {"to_vcf_is_input", {"-i", "panel.macs", "--to-vcf", "panel.macs"}, {{"panel.macs", kMacs}}, "",
     "corvan-ibd: --to-vcf panel.macs is the input (-i): choose another output name\n", 1, {{"panel.macs", kMacs}}},
    {"write_map_is_input", {"-i", "panel.macs", "--to-vcf", "x.vcf", "--write-map", "panel.macs"}, {{"panel.macs", kMacs}}, "",
     "corvan-ibd: --write-map panel.macs is the input (-i): choose another output name\n", 1, {{"panel.macs", kMacs}}},
    {"write_map_is_vcf", {"-i", "panel.macs", "--to-vcf", "x.vcf", "--write-map", "x.vcf"}, {{"panel.macs", kMacs}}, "",
     "corvan-ibd: --write-map x.vcf is also the output of --to-vcf: choose another output name\n", 1, {{"panel.macs", kMacs}}},
    {"log_is_input", {"-i", "panel.vcf", "--min-sites", "3", "--log", "panel.vcf"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --log panel.vcf is the input (-i): choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"log_is_output", {"-i", "panel.vcf", "--min-sites", "3", "-o", "x.ibd", "--log", "x.ibd"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --log x.ibd is also the output of -o: choose another output name\n", 1, {{"panel.vcf", kPanel}}},
    {"log_to_standard_output", {"-i", "panel.vcf", "--min-sites", "3", "--log", "-"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: --log needs a file name: the run log goes to standard error when that is a terminal\n", 1},
    {"standard_streams_twice", {"-i", "-", "-o", "-", "--min-sites", "3"}, {}, "",
     "corvan-ibd: standard input: the file is empty: give a phased VCF, BCF or MaCS file\n", 1, {}},
    {"device_twice", {"-i", "panel.vcf", "--min-sites", "2", "-o", "/dev/null", "--hbd", "/dev/null"}, {{"panel.vcf", kPanel}}, "",
     kNoMapWarning, 0, {{"panel.vcf", kPanel}}},

    // The input.
    {"no_file", {"-i", "none.vcf", "--min-sites", "3"}, {}, "", "corvan-ibd: cannot open none.vcf: No such file or directory\n", 1},
    {"empty_file", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", ""}}, "",
     "corvan-ibd: panel.vcf: the file is empty: give a phased VCF, BCF or MaCS file\n", 1},
    {"other_text", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", "hello\tworld\n"}}, "",
     "corvan-ibd: panel.vcf: not VCF, BCF or MaCS text: its first line is 'hello?world'\n", 1},
    {"macs_without_command", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kNoMacsCommand}}, "",
     "corvan-ibd: panel.vcf: the MaCS text has no COMMAND: line, whose second argument (the length in bp) the positions need: add the line MaCS wrote\n", 1},
    {"macs_short_first_site", {"-i", "panel.macs", "--min-sites", "3"},
     {{"panel.macs", "COMMAND:\tmacs 4 1000\nSITE:\t0\t0.1\n"}}, "",
     "corvan-ibd: panel.macs:2: a site line needs five tab-separated fields, the haplotypes in the fifth; this one has 3\n", 1},
    {"macs_short_later_site", {"-i", "panel.macs", "--min-sites", "3"},
     {{"panel.macs", "COMMAND:\tmacs 4 1000\nSITE:\t0\t0.1\t0.5\t0101\nSITE:\t1\t0.2\n"}}, "",
     "corvan-ibd: panel.macs:3: a site line needs five tab-separated fields, the haplotypes in the fifth; this one has 3\n", 1},
    {"no_samples", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"}}, "",
     "corvan-ibd: panel.vcf: the file has no samples: it holds no genotypes\n", 1},
    {"no_records", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader}}, "",
     "corvan-ibd: panel.vcf: the file holds no records\n", 1},
    {"macs_cut_inside_a_site", {"-i", "panel.macs", "--min-sites", "1"}, {{"panel.macs", kMacsHead + "SITE:\t2\t0.3\t0.5\t01"}}, "",
     "corvan-ibd: panel.macs:4: the input ends inside this site line, before its line feed: the file is cut short\n", 1},
    {"macs_cut_inside_a_site_to_vcf", {"-i", "panel.macs", "--to-vcf", "out.vcf"}, {{"panel.macs", kMacsHead + "SITE:\t2\t0.3"}}, "",
     "corvan-ibd: panel.macs:4: the input ends inside this site line, before its line feed: the file is cut short\n", 1},
    {"macs_total_sites_disagrees", {"-i", "panel.macs", "--min-sites", "1"}, {{"panel.macs", kMacsHead + "TOTAL_SITES:\t3\n"}}, "",
     "corvan-ibd: panel.macs holds 2 sites, but its TOTAL_SITES: line says 3: the file is incomplete or damaged\n", 1},
    {"macs_without_total_sites", {"-i", "panel.macs", "--to-vcf", "out.vcf"}, {{"panel.macs", kMacsHead}}, "",
     "corvan-ibd: warning: panel.macs lacks the TOTAL_SITES: line that MaCS writes at its end: is the file complete?\n", 0},
    {"macs_complete", {"-i", "panel.macs", "--to-vcf", "out.vcf"}, {{"panel.macs", kMacsHead + kMacsEnd}}, "", "", 0},
    // A last line cut short that is not a site line leaves the sites
    // whole; its count is not checked.
    {"macs_cut_after_the_sites", {"-i", "panel.macs", "--to-vcf", "out.vcf"}, {{"panel.macs", kMacsHead + "TOTAL_SITES:\t"}}, "",
     "corvan-ibd: warning: the last line of panel.macs (line 4) has no line feed and was not read: is the file complete?\n", 0},
    {"macs_nul_in_a_position", {"-i", "panel.macs", "--min-sites", "1"},
     {{"panel.macs", kMacsHead + "SITE:\t2\t0.3" + kNul + "1\t0.5\t0101\n" + kMacsEnd}}, "",
     "corvan-ibd: panel.macs:4: a NUL byte in the position (the third field): the file is damaged there\n", 1},
    {"macs_nul_in_the_command", {"-i", "panel.macs", "--min-sites", "1"},
     {{"panel.macs", "COMMAND:\tmacs 4" + kNul + " 1000\n" + kMacsHead.substr(kMacsHead.find('\n') + 1) + kMacsEnd}}, "",
     "corvan-ibd: panel.macs:1: a NUL byte in the COMMAND: line: the file is damaged there\n", 1},
    {"macs_empty_chrom", {"-i", "panel.macs", "--chrom", "", "--min-sites", "1"}, {{"panel.macs", kMacsHead + kMacsEnd}}, "",
     "corvan-ibd: --chrom needs a chromosome name without tabs or line ends, not ''\n", 1},

    // BGZF: a file cut between two blocks reads as a shorter file, but for
    // the end-of-file block that it lacks. As after any error, the record
    // read last is not swept.
    {"bgzf_complete", {"-i", "panel.vcf.gz", "--min-sites", "3"}, {{"panel.vcf.gz", kPanelBlocks + bgzfEnd()}},
     kSegment, kNoMapWarning, 0},
    {"bgzf_cut_between_blocks", {"-i", "panel.vcf.gz", "--min-sites", "2", "--format", "match"}, {{"panel.vcf.gz", kPanelBlocks}}, "",
     "corvan-ibd: panel.vcf.gz: the file ends without BGZF's end-of-file block after chr1:300: it is probably truncated\n", 1},
    {"bgzf_cut_inside_a_line", {"-i", "panel.vcf.gz", "--min-sites", "2", "--format", "match"}, {{"panel.vcf.gz", kPanelCutInALine}}, "",
     "corvan-ibd: panel.vcf.gz: the file ends without BGZF's end-of-file block after chr1:200: it is probably truncated\n", 1},
    {"bgzf_cut_in_the_header", {"-i", "panel.vcf.gz", "--min-sites", "2"}, {{"panel.vcf.gz", bgzfBlock(kHeader.substr(0, 30))}}, "",
     "corvan-ibd: panel.vcf.gz: the file ends without BGZF's end-of-file block in the header: it is probably truncated\n", 1},
    // The text before a damaged block is no line of its own.
    {"bgzf_damaged_inside_a_line", {"-i", "panel.vcf.gz", "--min-sites", "2"}, {{"panel.vcf.gz", kPanelSpoiltInALine}}, "",
     "corvan-ibd: panel.vcf.gz: the file is damaged or truncated (after chr1:100)\n", 1},

    // The header, as htslib refuses it.
    {"duplicated_sample", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", kHeader.substr(0, kHeader.size() - 1) + "\tA\n" + rec("1", 5, "C", "0|0", "0|0") + "0|0\n"}}, "",
     "corvan-ibd: panel.vcf: sample 'A' appears twice in the #CHROM line (columns 10 and 12)\n", 1},
    {"empty_sample_name", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", kHeader.substr(0, kHeader.size() - 1) + "\t\n"}}, "",
     "corvan-ibd: panel.vcf: the #CHROM line has an empty sample name in column 12: two tabs in a row, or one at its end?\n", 1},
    // Which htslib reads as the names A, "\tB" and B.
    {"empty_sample_name_between", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", kHeader.substr(0, kHeader.size() - 3) + "\t\tB\n"}}, "",
     "corvan-ibd: panel.vcf: the #CHROM line has an empty sample name in column 11: two tabs in a row, or one at its end?\n", 1},
    {"no_chrom_line", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", "##fileformat=VCFv4.2\n" + rec("1", 5, "C", "0|0", "0|0")}}, "",
     "corvan-ibd: panel.vcf: the header has no #CHROM line before the first record: a VCF header ends with the #CHROM line, which names the samples\n", 1},
    {"header_cut_short", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader.substr(0, kHeader.find("#CHROM"))}}, "",
     "corvan-ibd: panel.vcf: the header ends before its #CHROM line: the file is cut short, or is not VCF\n", 1},
    {"nul_in_the_header", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", "##fileformat=VCFv4.2\n##x" + kNul + kPanel.substr(21)}}, "",
     "corvan-ibd: panel.vcf: a NUL byte in line 2: the file is damaged there, or is not VCF text\n", 1},
    {"nul_in_the_chrom_line", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader.substr(0, kHeader.size() - 3) + kNul + "\tB\n"}}, "",
     "corvan-ibd: panel.vcf: a NUL byte in the #CHROM line (column 10): the file is damaged there, or is not VCF text\n", 1},

    // Records that the decoder would read otherwise.
    {"empty_chrom", {"-i", "panel.vcf", "--min-sites", "1"}, {{"panel.vcf", kHeader + rec("", 5, "C", "0|0", "0|0")}}, "",
     "corvan-ibd: panel.vcf: the record with POS '5' has an empty CHROM column: each record needs the name of its chromosome\n", 1},
    {"nul_in_chrom", {"-i", "panel.vcf", "--min-sites", "1"}, {{"panel.vcf", kHeader + rec("1" + kNul, 5, "C", "0|0", "0|0")}}, "",
     "corvan-ibd: panel.vcf: a NUL byte in a record's CHROM column: the file is damaged there, or is not VCF text\n", 1},
    {"nul_in_pos", {"-i", "panel.vcf", "--min-sites", "1"},
     {{"panel.vcf", kHeader + "1\t5" + kNul + rec("1", 5, "C", "0|0", "0|0").substr(3)}}, "",
     "corvan-ibd: panel.vcf: 1: a NUL byte in the POS column: the file is damaged there, or is not VCF text\n", 1},
    {"nul_in_a_genotype", {"-i", "panel.vcf", "--min-sites", "1"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0", "0|" + kNul + "1")}}, "",
     "corvan-ibd: panel.vcf: 1:5: a NUL byte in column 11 (sample B): the file is damaged there, or is not VCF text\n", 1},
    // After the last genotype, where the decoder would stop at it.
    {"nul_at_the_end", {"-i", "panel.vcf", "--min-sites", "1"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0", "0|1" + kNul + "x")}}, "",
     "corvan-ibd: panel.vcf: 1:5: a NUL byte in column 11 (sample B): the file is damaged there, or is not VCF text\n", 1},
    // A lone '.' tells no ploidy: the first genotype that does sets it, or
    // none does, and the sample is diploid.
    {"lone_missing_then_haploid", {"-i", "panel.vcf", "--min-sites", "1", "--format", "match", "--missing-as-ref"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "0|1", ".") + rec("1", 6, "C", "0|1", "1") + rec("1", 7, "C", "1|1", ".")}},
     "MATCH\t0\t2\t0\t0\nMATCH\t2\t1\t1\t1\n",
     "corvan-ibd: warning: panel.vcf: 2 missing alleles were read as the reference allele (--missing-as-ref)\n", 0},
    {"lone_missing_then_diploid", {"-i", "panel.vcf", "--min-sites", "2", "--format", "match", "--missing-as-ref"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", ".", "0|1") + rec("1", 6, "C", "0|1", "1|0")}},
     "MATCH\t1\t2\t0\t1\n",
     "corvan-ibd: warning: panel.vcf: 2 missing alleles were read as the reference allele (--missing-as-ref)\n", 0},
    {"lone_missing_throughout", {"-i", "panel.vcf", "--min-sites", "2", "--format", "match", "--missing-as-ref"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "0|1", ".") + rec("1", 6, "C", "0|0", ".")}},
     "MATCH\t0\t2\t0\t1\nMATCH\t0\t3\t0\t1\n",
     "corvan-ibd: warning: panel.vcf: 4 missing alleles were read as the reference allele (--missing-as-ref)\n", 0},
    {"unphased", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0/1", "0|0")}}, "",
     ref("1:5") + "sample A: the genotype 0/1 is unphased: corvan-ibd needs phased genotypes such as 0|1; phase the file first\n", 1},
    {"missing", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0", ".|1")}}, "",
     ref("1:5") + "sample B: the genotype .|1 has a missing allele: give --missing-as-ref to read it as the reference allele, or impute the file first\n", 1},
    {"ploidy_changes", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0", "1") + rec("1", 6, "C", "0|0", "1|0")}}, "",
     ref("1:6") + "sample B: the genotype 1|0 has 2 alleles, but the sample's first record has 1: a sample's ploidy must be the same at every record\n", 1},
    {"triploid", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0|1", "0|0")}}, "",
     ref("1:5") + "sample A: the genotype 0|0|1 has more than two alleles: corvan-ibd takes haploid and diploid samples only\n", 1},
    {"no_gt", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "3", "4", "DP")}}, "",
     ref("1:5") + "the record has no GT field: corvan-ibd reads the genotypes from GT\n", 1},
    {"allele_beyond_alt", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0|2", "0|0")}}, "",
     ref("1:5") + "sample A: the genotype 0|2 names allele 2, but the record has 2 alleles (REF and its ALT alleles)\n", 1},
    {"not_a_genotype", {"-i", "panel.vcf", "--min-sites", "3"}, {{"panel.vcf", kHeader + rec("1", 5, "C", "0|x", "0|0")}}, "",
     ref("1:5") + "sample A: the GT value '0|x' is not a genotype: alleles are numbers or '.', separated by '|' or '/'\n", 1},
    {"decreasing_position", {"-i", "panel.vcf", "--min-sites", "3"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0", "0|0") + rec("1", 4, "C", "0|0", "0|0")}}, "",
     ref("1:4") + "the position is before the previous record's 5: sort the file by position within each chromosome\n", 1},
    {"chromosome_back", {"-i", "panel.vcf", "--min-sites", "9"},
     {{"panel.vcf", kHeader + rec("1", 5, "C", "0|0", "0|0") + rec("2", 4, "C", "0|0", "0|0") + rec("1", 9, "C", "0|0", "0|0")}}, "",
     ref("1:9") + "chromosome 1 comes back after 2: the records of each chromosome must come together\n", 1},
    {"unknown_samples", {"-i", "panel.vcf", "--min-sites", "3", "--samples", "keep.txt"},
     {{"panel.vcf", kPanel}, {"keep.txt", "A\nX\nY\n"}}, "",
     "corvan-ibd: panel.vcf: 2 samples of --samples not in the file: 'X', 'Y'\n", 1},
    // Names are quoted: a space at the end would not show.
    {"unknown_sample_with_space", {"-i", "panel.vcf", "--min-sites", "3", "--samples", "keep.txt"},
     {{"panel.vcf", kPanel}, {"keep.txt", "A \n"}}, "",
     "corvan-ibd: panel.vcf: 1 sample of --samples not in the file: 'A '\n", 1},
    // One list of exclusions may serve several cohorts: names the file
    // lacks are counted in a warning, or with --strict-samples an error.
    {"unknown_excluded_samples", {"-i", "panel.vcf", "--min-sites", "2", "--exclude-samples", "drop.txt", "--hbd", "h.ibd"},
     {{"panel.vcf", kPanel}, {"drop.txt", "X\nB\nY\n"}}, "", kNoMapWarning +
     "corvan-ibd: warning: panel.vcf: 2 samples of --exclude-samples not in the file: 'X', 'Y' (with --strict-samples, an error)\n", 0,
     {{"panel.vcf", kPanel}, {"drop.txt", "X\nB\nY\n"}, {"h.ibd", "A\t1\tA\t2\tchr1\t100\t200\t0.000\n"}}},
    {"unknown_excluded_samples_strict", {"-i", "panel.vcf", "--min-sites", "2", "--exclude-samples", "drop.txt", "--strict-samples"},
     {{"panel.vcf", kPanel}, {"drop.txt", "X\nB\nY\n"}}, "",
     "corvan-ibd: panel.vcf: 2 samples of --exclude-samples not in the file: 'X', 'Y'\n", 1},
    // MaCS text names no samples.
    {"macs_samples", {"-i", "panel.macs", "--min-sites", "1", "--samples", "keep.txt"}, {{"panel.macs", kMacs}, {"keep.txt", "S0\n"}}, "",
     "corvan-ibd: --samples selects samples of VCF or BCF input, and panel.macs is MaCS text, whose samples are "
     "corvan-ibd's S0, S1, ...: select them in its conversion (--to-vcf)\n", 1},
    {"macs_excluded_samples_in_conversion", {"-i", "panel.macs", "--to-vcf", "x.vcf", "--exclude-samples", "drop.txt"},
     {{"panel.macs", kMacs}, {"drop.txt", "S0\n"}}, "",
     "corvan-ibd: --exclude-samples selects samples of VCF or BCF input, and panel.macs is MaCS text, whose samples are "
     "corvan-ibd's S0, S1, ...: select them in its conversion (--to-vcf)\n", 1, {{"panel.macs", kMacs}, {"drop.txt", "S0\n"}}},
    {"region_without_index", {"-i", "panel.vcf", "--min-sites", "3", "--region", "chr1"}, {{"panel.vcf", kPanel}}, "",
     "corvan-ibd: panel.vcf: --region needs an index beside the file, and it has none: index it with 'bcftools index' or 'tabix -p vcf' (a VCF must be bgzipped first)\n", 1},

    // The map.
    {"map_lacks_chromosome", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "2 a 0 1\n2 b 1 100\n"}}, "",
     ref("chr1:100") + "the map m.map has no lines for this chromosome (with or without 'chr')\n", 1},
    {"map_not_increasing", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "1 a 0 10\n1 b 1 10\n"}}, "",
     "corvan-ibd: m.map:2: position 10 does not increase on the previous line's 10: sort the map by position\n", 1},
    {"map_cm_decreasing", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "1 a 2 10\n1 b 1 20\n"}}, "",
     "corvan-ibd: m.map:2: the genetic position 1 cM is less than the previous line's: cM must not decrease along a chromosome\n", 1},
    {"map_one_position", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "1 a 2 10\n2 b 1 20\n2 c 1 30\n"}}, "",
     "corvan-ibd: m.map:1: chromosome 1 has only one position in the map: interpolation needs two or more\n", 1},
    {"map_flat", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "chr1 a 2 10\nchr1 b 2 400\n"}}, "",
     "corvan-ibd: warning: the map m.map gives the same cM everywhere on chromosome chr1: no segment there has any length in cM\n", 0},
    // A map of another build, or of part of the chromosome, extrapolates
    // the cM of the records outside it: 10% of them or more are a warning.
    {"map_other_build", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "1 a 0 20000001\n1 b 5 30000000\n"}}, "",
     "corvan-ibd: warning: chr1: 3 of 3 records lie before the map's first position 20,000,001: is the map from the same genome build?\n", 0},
    {"map_ends_halfway", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "1 a 0 1\n1 b 2 200\n"}},
     "A\t1\tB\t2\tchr1\t100\t300\t2.010\n",
     "corvan-ibd: warning: chr1: 1 of 3 records lie after the map's last position 200: is the map from the same genome build?\n", 0},
    {"map_misses_a_tenth", {"-i", "panel.vcf", "--map", "m.map", "--min-cm", "100"}, {{"panel.vcf", evenRecords(10)}, {"m.map", "1 a 0 1\n1 b 1 900\n"}}, "",
     "corvan-ibd: warning: 1: 1 of 10 records lie after the map's last position 900: is the map from the same genome build?\n", 0},
    {"map_misses_less_than_a_tenth", {"-i", "panel.vcf", "--map", "m.map", "--min-cm", "100"}, {{"panel.vcf", evenRecords(11)}, {"m.map", "1 a 0 1\n1 b 1 1000\n"}}, "",
     "", 0},
    {"map_not_a_map", {"-i", "panel.vcf", "--map", "m.map"}, {{"panel.vcf", kPanel}, {"m.map", "1 2\n"}}, "",
     "corvan-ibd: m.map:1: not a genetic map: expected the PLINK layout (chromosome id cM bp) or a HapMap header (Chromosome Position(bp) Rate(cM/Mb) Map(cM), or position rate map)\n", 1},

    // --tolerant. The worked example of the README: one error splits the
    // exact segment of A:1 and B:1; the monomorphic record at 500 is no
    // marker.
    {"tolerant_example", {"-i", kTolerantVcf, "--map", kTolerantMap, "--tolerant", "--min-mac", "1", "--min-seed", "3",
      "--min-markers", "4", "--max-gap", "0", "--min-output", "5"}, {}, "A\t1\tB\t1\t1\t100\t1000\t9.000\n", "", 0},
    {"tolerant_no_extension", {"-i", kTolerantVcf, "--map", kTolerantMap, "--tolerant", "--min-mac", "1", "--min-seed", "3",
      "--min-markers", "4", "--max-gap", "-1", "--min-output", "0", "--format", "match"}, {},
     "MATCH\t0\t2\t0\t3\nMATCH\t0\t2\t5\t8\n", "", 0},
    // Under the default min-mac of 2, the records at 100, 700 and 800 are
    // the only markers; the site indices count them.
    {"tolerant_default_markers", {"-i", kTolerantVcf, "--map", kTolerantMap, "--tolerant", "--min-seed", "0.5", "--min-markers", "1",
      "--max-gap", "-1", "--min-output", "0", "--format", "match"}, {}, "MATCH\t0\t2\t0\t2\nMATCH\t1\t3\t0\t2\n", "", 0},
    // The run after the gap needs floor(2.1 / 2.8 x 4) = 3 markers, which it
    // has; in single precision, as hap-ibd works it out, the product is 3.
    {"tolerant_extension_markers_rounded", {"-i", "panel.vcf", "--map", "m.map", "--tolerant", "--min-mac", "0", "--min-seed", "2.8",
      "--min-markers", "4", "--min-extend", "2.1", "--max-gap", "0", "--min-output", "0"},
     {{"panel.vcf", kGapPanel}, {"m.map", kGapMap}}, "A\t1\tB\t1\t1\t100\t1000\t9.000\n", "", 0},
    {"tolerant_option_alone", {"-i", kTolerantVcf, "--min-seed", "2"}, {}, "", "corvan-ibd: --min-seed needs --tolerant\n", 1},
    {"tolerant_gap_alone", {"-i", kTolerantVcf, "--max-gap", "5"}, {}, "", "corvan-ibd: --max-gap needs --tolerant\n", 1},
    {"tolerant_and_set_maximal", {"-i", kTolerantVcf, "--tolerant", "--set-maximal"}, {}, "",
     "corvan-ibd: --tolerant and --set-maximal are different modes: give one of them\n", 1},
    {"tolerant_min_sites", {"-i", kTolerantVcf, "--tolerant", "--min-sites", "3"}, {}, "",
     "corvan-ibd: --min-sites is for exact segments: with --tolerant give --min-seed, "
     "--min-markers, --min-extend and --min-output\n", 1},
    {"tolerant_seed_zero", {"-i", kTolerantVcf, "--tolerant", "--min-seed", "0"}, {}, "",
     "corvan-ibd: --min-seed needs a length in cM above 0, not '0'\n", 1},
    {"tolerant_seed_unit", {"-i", kTolerantVcf, "--tolerant", "--min-seed", "2cM"}, {}, "",
     "corvan-ibd: --min-seed needs a length in cM from 0 to 10^12, not '2cM'\n", 1},
    {"tolerant_extend_zero", {"-i", kTolerantVcf, "--tolerant", "--min-extend", "0"}, {}, "",
     "corvan-ibd: --min-extend needs a length in cM above 0, not '0'\n", 1},
    {"tolerant_extend_above_seed", {"-i", kTolerantVcf, "--tolerant", "--min-extend", "3"}, {}, "",
     "corvan-ibd: --min-extend 3 is longer than --min-seed 2 (the default): an extension "
     "needs at most a seed's length\n", 1},
    {"tolerant_bad_gap", {"-i", kTolerantVcf, "--tolerant", "--max-gap", "-2"}, {}, "",
     "corvan-ibd: --max-gap needs a gap in bp (-1: no extension) from -1 to 2147483647, not '-2'\n", 1},
    {"tolerant_bad_mac", {"-i", kTolerantVcf, "--tolerant", "--min-mac", "-1"}, {}, "",
     "corvan-ibd: --min-mac needs an allele count from 0 to 2147483647, not '-1'\n", 1},
    {"tolerant_bad_markers", {"-i", kTolerantVcf, "--tolerant", "--min-markers", "1e3"}, {}, "",
     "corvan-ibd: --min-markers needs a number of markers from 0 to 2147483647, not '1e3'\n", 1},
    {"tolerant_bad_output", {"-i", kTolerantVcf, "--tolerant", "--min-output", "-1"}, {}, "",
     "corvan-ibd: --min-output needs a length in cM from 0 to 10^12, not '-1'\n", 1},
    // The largest --min-markers: no seed is long enough, past the first
    // block of 64 markers too.
    {"tolerant_markers_max", {"-i", "panel.vcf", "--tolerant", "--min-markers", "2147483647"},
     {{"panel.vcf", evenRecords(64)}}, "", kNoMapWarning, 0},
    // --robust. Markers as --min-mac gives them, the exact thresholds.
    {"robust_match", {"-i", "panel.vcf", "--format", "match", "--robust", "--min-mac", "0", "--min-piece",
      "0", "--min-piece-markers", "1", "--min-sites", "3"}, {{"panel.vcf", kPanel}}, "MATCH\t0\t3\t0\t2\n",
     "corvan-ibd: warning: no --map: the lengths in cM assume 1 cM per Mb\n", 0},
    {"robust_option_alone", {"-i", kTolerantVcf, "--smooth", "2"}, {}, "", "corvan-ibd: --smooth needs --robust\n", 1},
    {"robust_and_tolerant", {"-i", kTolerantVcf, "--robust", "--tolerant"}, {}, "",
     "corvan-ibd: --robust and --tolerant are different modes: give one of them\n", 1},
    {"robust_and_set_maximal", {"-i", kTolerantVcf, "--robust", "--set-maximal"}, {}, "",
     "corvan-ibd: --robust and --set-maximal are different modes: give one of them\n", 1},
    {"robust_tolerant_option", {"-i", kTolerantVcf, "--robust", "--min-seed", "2"}, {}, "",
     "corvan-ibd: --min-seed needs --tolerant\n", 1},
    {"robust_bad_smooth", {"-i", kTolerantVcf, "--robust", "--smooth", "65"}, {}, "",
     "corvan-ibd: --smooth needs a number of markers from 0 to 64, not '65'\n", 1},
    {"robust_bad_support", {"-i", kTolerantVcf, "--robust", "--smooth-support", "9"}, {}, "",
     "corvan-ibd: --smooth-support needs a number of neighbours from 0 to 6, not '9'\n", 1},
    {"robust_bad_switch_support", {"-i", kTolerantVcf, "--robust", "--switch-support", "-1"}, {}, "",
     "corvan-ibd: --switch-support needs a number of neighbours from 0 to 6, not '-1'\n", 1},
    {"robust_bad_piece", {"-i", kTolerantVcf, "--robust", "--min-piece", "x"}, {}, "",
     "corvan-ibd: --min-piece needs a length in cM from 0 to 10^12, not 'x'\n", 1},
    {"robust_bad_piece_markers", {"-i", kTolerantVcf, "--robust", "--min-piece-markers", "-3"}, {}, "",
     "corvan-ibd: --min-piece-markers needs a number of markers from 0 to 2147483647, not '-3'\n", 1},
    {"robust_bad_gap", {"-i", kTolerantVcf, "--robust", "--join-gap", "-2"}, {}, "",
     "corvan-ibd: --join-gap needs a gap in bp (-1: no joining across mismatches) from -1 to 2147483647, "
     "not '-2'\n", 1},
    {"robust_gap_alone", {"-i", kTolerantVcf, "--join-gap", "5"}, {}, "", "corvan-ibd: --join-gap needs --robust\n", 1},
};
// clang-format on

class Cli : public ::testing::TestWithParam<Case> {};

// Carries out one row: the input files first, then the run in the same directory, so that the
// relative names in the arguments lead to them. The checks are of the kind that goes on after a
// failure, so a failing row shows its output, its errors and its status together.
TEST_P(Cli, Runs) {
    const Case& c = GetParam();
    const std::string dir = makeTempDir();
    for (const auto& file : c.files) writeFile(dir + "/" + file.first, file.second);
    const ProgramRun run = runProgram(CORVAN_IBD_PATH, c.args, dir);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    // The listing comes after the run has ended, so a temporary file still in it is one the run
    // left behind.
    if (!c.after.empty()) {
        EXPECT_EQ(filesIn(dir), c.after);
    }
}

// The generated test names end in the rows' own, so a row can be run alone with a filter such as
// Table/Cli.Runs/segment.
INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The homozygosity file of the hbd_file row: A's two haplotypes agree at the
// first two records.
TEST(CliFiles, HomozygositySegmentsGoToTheirOwnFile) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.vcf", kPanel);
    const ProgramRun run =
        runProgram(CORVAN_IBD_PATH, {"-i", "panel.vcf", "--min-sites", "2", "--hbd", "h.ibd"}, dir);
    // Without a successful run there is no file to compare, so the test stops here and shows the
    // run's errors.
    ASSERT_EQ(run.status, 0) << run.err;
    // A's haplotypes read 0, 2, 1 and 0, 2, 0: they agree at 100 and 200, two records, which just
    // meets --min-sites 2, and part at 300. B's read 1, 1, 0 and 0, 2, 1 and agree nowhere, so the
    // file holds one line.
    EXPECT_EQ(readFile(dir + "/h.ibd"), "A\t1\tA\t2\tchr1\t100\t200\t0.000\n");
}

// A record whose genotypes are all d|d is read several samples at a time: a
// fault in any one of them, in a block or in the samples after the last
// block, is still the message about that sample.
TEST(CliFiles, AFaultAtAnySampleOfAWideRecordIsNamed) {
    // The test does not depend on how many samples the program reads at a time. It puts the fault
    // at each of the 30 places in turn, which with five faults makes 150 runs.
    const int n = 30;
    std::string header = "##fileformat=VCFv4.2\n"
                         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < n; ++s) header += "\ts" + std::to_string(s);
    // A faulty of -1 matches no sample and gives a whole record, in which case fault goes unused.
    auto record = [&](int pos, int faulty, const std::string& fault) {
        std::string text = "1\t" + std::to_string(pos) + "\t.\tA\tC\t.\tPASS\t.\tGT";
        // Every third sample is 1|1 and the others 0|1, so the alleles vary along the record while
        // each genotype keeps the one shape, digit, bar, digit, that is read several at a time.
        // The fault takes the place of one genotype.
        for (int s = 0; s < n; ++s) text += "\t" + (s == faulty ? fault : std::string(s % 3 ? "0|1" : "1|1"));
        return text + "\n";
    };
    // Begins with the closing quote of the GT value, which the rows below put in front of it.
    const std::string notGenotype =
        "' is not a genotype: alleles are numbers or '.', separated by '|' or '/'\n";
    // Each fault has the three characters of a d|d genotype, so the samples after it keep their
    // places and its length gives nothing away. The five cover an allele beyond the record's two
    // on either side of the bar, a wrong separator, and a letter on either side.
    const struct {
        std::string fault, message;
    } faults[] = {
        {"2|0", "the genotype 2|0 names allele 2, but the record has 2 alleles (REF and its ALT alleles)\n"},
        {"0|2", "the genotype 0|2 names allele 2, but the record has 2 alleles (REF and its ALT alleles)\n"},
        {"0#1", "the GT value '0#1" + notGenotype},
        {"a|0", "the GT value 'a|0" + notGenotype},
        {"0|x", "the GT value '0|x" + notGenotype},
    };
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.vcf", header + "\n" + record(10, -1, "") + record(20, -1, ""));
    // The same two records without a fault have to pass first; otherwise a mistake in the header
    // or the genotypes could be taken for the fault's error in the loop.
    ASSERT_EQ(runProgram(CORVAN_IBD_PATH, {"-i", "panel.vcf", "--min-sites", "1"}, dir).status, 0);
    for (int faulty = 0; faulty < n; ++faulty) {
        for (const auto& f : faults) {
            // The first record is whole and the fault is in the second, so the message has to name
            // position 20. The file is written over for each run.
            writeFile(dir + "/panel.vcf", header + "\n" + record(10, -1, "") + record(20, faulty, f.fault));
            const ProgramRun run = runProgram(CORVAN_IBD_PATH, {"-i", "panel.vcf", "--min-sites", "1"}, dir);
            EXPECT_EQ(run.status, 1);
            // The whole text is compared: the position, the one sample and the one reason. A block
            // read that knew only that something in it was wrong could not name the sample, and a
            // fault put down to a neighbour would show in the name.
            EXPECT_EQ(run.err, "corvan-ibd: panel.vcf: 1:20: sample s" + std::to_string(faulty) + ": " +
                                   f.message)
                << f.fault << " at sample " << faulty;
        }
    }
}

// A failed run leaves no output file behind that could pass for a result,
// and a file already under an output's name as it was.
TEST(CliFiles, AFailedRunRemovesItsOutputFiles) {
    // Three records that can be read come first, and the unphased 0/1 at 400 stops the run after
    // them, so the failure comes with the reading under way and not at the start.
    const std::string panel = kPanel + rec("chr1", 400, "C", "0/1", "0|0");
    // The first round starts with no output files, the second with a file under the name given to
    // --hbd; the name given to -o is free in both.
    for (const Files& before : {Files{{"panel.vcf", panel}}, Files{{"panel.vcf", panel}, {"h.ibd", "mine\n"}}}) {
        const std::string dir = makeTempDir();
        for (const auto& file : before) writeFile(dir + "/" + file.first, file.second);
        const ProgramRun run = runProgram(
            CORVAN_IBD_PATH, {"-i", "panel.vcf", "--min-sites", "1", "-o", "out.ibd.gz", "--hbd", "h.ibd"}, dir);
        EXPECT_EQ(run.status, 1);
        // Equality with the start covers three things at once: no out.ibd.gz, no file under a
        // temporary name, and h.ibd either absent or still holding its own text.
        EXPECT_EQ(filesIn(dir), before);
    }
}

// MaCS text of 4 haplotypes, the first and third alike and the second and
// fourth, at the given number of sites.
std::string macsPanel(int sites) {
    // The length of 100,000,000 bp and steps of 0.000001 set the sites 100 bp apart, from a tenth
    // of the length on.
    std::string text = "COMMAND:\tmacs 4 100000000\n";
    for (int s = 0; s < sites; ++s) {
        // Adding s to 100000 keeps the fraction at six digits, so positions rise with s as long as
        // there are no more than 900,000 sites: site 0 is at 0.100000 and site 19999 at 0.119999.
        // Both patterns give neighbouring haplotypes different alleles, so the two haplotypes of
        // one sample never agree and there is no segment between them.
        text += "SITE:\t" + std::to_string(s) + "\t0." + std::to_string(100000 + s) + "\t0.5\t" +
                (s % 3 ? "0101" : "1010") + "\n";
    }
    // The totals match the lines written, so a run on this text gives no warning about an
    // incomplete file and its error text can be compared whole.
    return text + "TOTAL_SAMPLES:\t4\nTOTAL_SITES:\t" + std::to_string(sites) + "\n";
}

// So does a run whose reader of standard output goes away, whether SIGPIPE
// is ignored or not (as some callers leave it): the other output is as
// partial, and the run ends quietly with status 141.
TEST(CliFiles, AClosedPipeRemovesTheOtherOutput) {
    // The first command reads this example, the second the panel made below. The path goes into a
    // shell line without quotes, so it must not hold spaces.
    const std::string example = std::string(CORVAN_EXAMPLES) + "/macs-m200-t4-200sites.macs";
    // The converted text of 20,000 sites is several times what a pipe holds on Linux, 64 KiB by
    // default. A short one could fit in the pipe whole before head has gone, and the run would
    // then succeed.
    const std::string panel = macsPanel(20000);
    // A signal that a shell ignores stays ignored in the programs it starts. With the empty prefix
    // a write to the closed pipe raises SIGPIPE; with the trap the write fails with EPIPE instead,
    // and the run has to come to the same end.
    for (const std::string trap : {"", "trap '' PIPE; "}) {
        for (const std::string& args : {"-i " + example + " --min-sites 1 --format match --hbd h.ibd",
                                        std::string("-i panel.macs --to-vcf - --write-map x.map")}) {
            const std::string dir = makeTempDir();
            writeFile(dir + "/panel.macs", panel);
            // The braces keep the exit status of corvan-ibd: after a pipeline the shell's $? is
            // that of head, so the status is written to a file from inside. head leaves after 10
            // bytes, which closes the pipe.
            runShell(trap + "{ " + CORVAN_IBD_PATH + " " + args +
                         " 2> err; echo $? > status; } | head -c 10 > /dev/null",
                     dir);
            Files files = filesIn(dir);
            // The panel is an input and is taken out of the listing, so what remains is what the
            // command left.
            files.erase("panel.macs");
            // 141 is 128 + 13, the number of SIGPIPE, as a shell reports a process that this
            // signal ended. The empty err file shows that no message was written, and the absence
            // of h.ibd, x.map and temporary names that nothing partial was left.
            EXPECT_EQ(files, (Files{{"err", ""}, {"status", "141\n"}})) << trap << args;
        }
    }
}

// A run that a signal ends, or whose output cannot be given its name at
// the end, leaves neither its temporary files nor anything under the
// outputs' names, and keeps the file already under one of them; a signal
// that was ignored when the run started (as under nohup) stays ignored. The
// input comes through a pipe that stays open, so that the run waits for more
// while the action (with the run's process number in $pid) is taken.
TEST(CliFiles, AnInterruptedRunLeavesTheFilesAsTheyWere) {
    // More than the 1 MiB a read of the input takes: the conversion opens its
    // outputs after the first record.
    const std::string panel = macsPanel(40000);
    // Marks the case whose run is expected to finish; the loop swaps the mark for the segments
    // that an undisturbed run gave.
    const std::string whole = "(the run's output)";
    const struct {
        const char* name;
        // A shell without job control starts a command followed by & with SIGINT ignored, and that
        // is inherited, so the program would treat the signal as one to be left ignored and go on.
        // The env option gives the signal its default action back; SIGHUP_ignored uses the
        // opposite option.
        std::string env;  // env(1)'s signal handling: sh starts it with SIGINT ignored
        std::string args;
        // Run by the shell while the program is waiting for input. $pid is the number of the
        // background process, which is corvan-ibd itself, since env replaces itself with the
        // program it starts.
        std::string action;
        // As the shell's wait reports it: 128 plus the signal's number for a process that a signal
        // ended.
        int status;
        std::string err;
        // Where out.ibd still holds "mine", the run must have left the old file alone. The other
        // outputs and the temporary names are checked by their absence here.
        Files after;  // besides the pipe, in.macs
    } cases[] = {
        {"SIGINT", "--default-signal=INT", "-o out.ibd --hbd h.ibd.gz", "kill -INT $pid", 128 + 2, "", {{"out.ibd", "mine\n"}}},
        {"SIGTERM", "", "-o out.ibd --hbd h.ibd.gz --threads 3", "kill -TERM $pid", 128 + 15, "", {{"out.ibd", "mine\n"}}},
        {"SIGHUP", "", "-o out.ibd --hbd h.ibd.gz", "kill -HUP $pid", 128 + 1, "", {{"out.ibd", "mine\n"}}},
        {"SIGTERM_conversion", "", "--to-vcf out.vcf.gz --write-map out.ibd", "kill -TERM $pid", 128 + 15, "",
         {{"out.ibd", "mine\n"}}},
        {"SIGHUP_ignored", "--ignore-signal=HUP", "-o out.ibd", "kill -HUP $pid", 0, kNoMapWarning, {{"out.ibd", whole}}},
        {"rename_fails", "", "-o out.ibd --hbd h.ibd.gz", "rm out.ibd; mkdir out.ibd", 1,
         "corvan-ibd: cannot rename the finished output to out.ibd: Is a directory\n", {{"out.ibd", "(not a file)"}}},
    };
    // An undisturbed run on the same text gives the segments that SIGHUP_ignored has to end with.
    // It reads them from a file, while the cases read from a pipe.
    const std::string ready = makeTempDir();
    writeFile(ready + "/panel.macs", panel);
    ASSERT_EQ(runProgram(CORVAN_IBD_PATH, {"-i", "panel.macs", "--min-sites", "1", "-o", "out.ibd"}, ready).status, 0);
    const std::string result = readFile(ready + "/out.ibd");
    // The order in the shell line matters. The program starts in the background before exec opens
    // in.macs for writing, since that open waits for a reader. Descriptor 3 stays open after cat,
    // so the program meets no end of input and waits. The loop then watches the listing: six names
    // are there without an output, a seventh is an output being written, and after 1000 rounds of
    // 0.01 s it stops waiting. Only after the action is descriptor 3 closed, which lets a program
    // that survived it read to the end.
    for (const auto& c : cases) {
        const std::string dir = makeTempDir();
        writeFile(dir + "/panel.macs", panel);
        // The old file lies under a name that every case writes to, as -o or as --write-map, so
        // each of them shows whether it was kept or replaced.
        writeFile(dir + "/out.ibd", "mine\n");
        // The run has opened an output once the directory holds more than
        // .stdout, .stderr, err, in.macs, panel.macs and out.ibd.
        const ProgramRun run = runShell(
            "mkfifo in.macs; env " + c.env + " " + CORVAN_IBD_PATH + " -i in.macs --min-sites 1 " + c.args +
                " 2> err & pid=$!; exec 3> in.macs; cat panel.macs >&3; n=0; "
                "while [ $(ls -A | wc -l) -le 6 ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done; " +
                c.action + "; exec 3>&-; wait $pid; echo $?; rm panel.macs",
            dir);
        EXPECT_EQ(run.out, std::to_string(c.status) + "\n") << c.name;
        EXPECT_EQ(readFile(dir + "/err"), c.err) << c.name;
        // err has been compared by now; it is removed so that the listing below holds the pipe and
        // the outputs alone. The shell line has already removed panel.macs.
        std::remove((dir + "/err").c_str());
        Files after = c.after;
        after["in.macs"] = "(not a file)";
        // Each case has an entry for out.ibd, so the lookup with [] adds none of its own.
        if (after["out.ibd"] == whole) after["out.ibd"] = result;
        // After rename_fails the listing must show out.ibd as a directory and nothing else beside
        // the pipe: h.ibd.gz, the other output, is not left behind either, though nothing stood in
        // the way of its name.
        EXPECT_EQ(filesIn(dir), after) << c.name;
    }
}

// A file written under a temporary name gets the mode of a new file, and an
// output named through a symbolic link replaces the file it points to.
TEST(CliFiles, AnOutputIsPutInPlaceAsANewFile) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.vcf", kPanel);
    // The link will point here, so the old text has to be gone from this file after the run, and
    // not only from under the link's name.
    writeFile(dir + "/real.ibd", "mine\n");
    // The umask of 027 turns a new file's 666 into 640, shown by stat as -rw-r-----. A file
    // created private, as mkstemp does with 600, and then only renamed would show -rw-------.
    const ProgramRun run = runShell(
        "ln -s real.ibd link.ibd; umask 027; " + std::string(CORVAN_IBD_PATH) +
            " -i panel.vcf --min-sites 3 -o link.ibd --hbd h.ibd.gz 2> /dev/null; echo $?; "
            "stat -c '%A %n' h.ibd.gz; readlink link.ibd",
        dir);
    // readlink still gives real.ibd, so the link was followed; renaming the result onto link.ibd
    // would have replaced the link by a file.
    EXPECT_EQ(run.out, "0\n-rw-r----- h.ibd.gz\nreal.ibd\n");
    EXPECT_EQ(readFile(dir + "/real.ibd"), kSegment);
}

// A conversion that fails before it creates its files leaves files of those
// names as they were.
TEST(CliFiles, AConversionThatFailsFirstKeepsExistingFiles) {
    const std::string dir = makeTempDir();
    // A COMMAND: line and no site: the run fails for want of a first record, and the conversion
    // opens its outputs only after that record.
    writeFile(dir + "/empty.macs", "COMMAND:\tmacs 4 1000\n");
    writeFile(dir + "/keep.vcf", "mine\n");
    writeFile(dir + "/keep.map", "mine too\n");
    const ProgramRun run = runProgram(
        CORVAN_IBD_PATH, {"-i", "empty.macs", "--to-vcf", "keep.vcf", "--write-map", "keep.map"}, dir);
    // Both files are compared below, since either output could be opened, and emptied, on its own.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFile(dir + "/keep.vcf"), "mine\n");
    EXPECT_EQ(readFile(dir + "/keep.map"), "mine too\n");
}

// The run log of a run, with its time line checked and left out: it
// changes from run to run.
std::string withoutTimes(const std::string& log) {
    std::istringstream lines(log);
    std::string kept;
    // Describes the form alone: two decimals for the seconds and one for the megabytes. The
    // figures cannot be foreseen, but the units and their order can.
    const std::regex times(
        "time: [0-9]+\\.[0-9]{2} s wall, [0-9]+\\.[0-9]{2} s CPU; peak memory: [0-9]+\\.[0-9] MB");
    for (std::string line; std::getline(lines, line);) {
        // Only the start of the line decides, so a time line of another form is still caught here
        // and fails the check by itself, before the logs are compared.
        if (line.compare(0, 6, "time: ") == 0) {
            // EXPECT and not ASSERT: a fatal check returns without a value, which does not compile
            // in a function that returns a string.
            EXPECT_TRUE(std::regex_match(line, times)) << line;
            line = "time: ...";
        }
        kept += line + "\n";
    }
    return kept;
}

// The panel with a chromosome more, whose one record gives no segment of 2
// cM, and the map of both.
const std::string kTwoChromosomes = kPanel + rec("chr2", 5, "C", "1|0", "0|1");
// On chromosome 2 position 5 is 4 / 99 of the way from 0 to 1 cM, the 0.040 cM of the log. A
// single record spans 0 cM, so a threshold above 0 leaves the chromosome without a segment.
const std::string kTwoMaps = kMap + "2 a 0 1\n2 b 1 100\n";
// The map rises 5 cM over about 10,000,000 bp and starts some 20,000,000 bp after the records, so
// the line carried back to 100 and 300 gives about -10 cM for both; their difference, 0.0001 cM,
// prints as 0.000.
const std::string kOtherBuild = "1 a 0 20000001\n1 b 5 30000000\n";

// The run log in its file: what the run read and wrote, per chromosome,
// what may explain a chromosome without segments, the warnings and how the
// run ended; written whether the run succeeds or fails.
TEST(RunLog, TellsWhatTheRunDid) {
    // The rows without segments differ in the reason the log has to give: too short in cM, too few
    // records, too short in bp, too few markers for --tolerant and for --robust. Two rows fail,
    // one while reading the panel and one in the map; the log of the second has no mode and no
    // chromosomes, because the run ended before them.
    const struct {
        const char* name;
        // The log repeats these words as its command line, so a changed argument changes the
        // expected log as well.
        std::vector<std::string> args;
        Files files;
        // In the failure row the three segments of chr1 at --min-sites 1 are A 1 with B 2 at 100
        // to 300, A 2 with B 2 at 100 to 200, and A 2 with B 1 at 300 alone. A's two haplotypes
        // also agree at 100 and 200, but that is an HBD segment and is not counted among them.
        std::string log;
    } cases[] = {
        {"map",
         {"-i", "panel.vcf", "--map", "m.map", "--hbd", "h.ibd", "--log", "run.log"},
         {{"panel.vcf", kTwoChromosomes}, {"m.map", kTwoMaps}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --map m.map --hbd h.ibd --log run.log\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: all segments\n"
         "thresholds: --min-cm 2\n"
         "map: m.map\n"
         "chr1: 3 records at 100 to 300, 1.000 to 3.000 cM; map 1 to 300, 0.000 to 3.000 cM; 1 "
         "segment (0 HBD)\n"
         "chr2: 1 record at 5, 0.040 cM; map 1 to 100, 0.000 to 1.000 cM; no segment: the records "
         "span 0.000 cM, "
         "less than --min-cm 2\n"
         "segments: 1 to standard output\n"
         "HBD segments: 0 to h.ibd\n"
         "warnings: none\n"
         "time: ...\n"
         "exit status: 0\n"},
        {"other_build",
         {"-i", "panel.vcf", "--map", "m.map", "--log", "run.log", "--threads", "2"},
         {{"panel.vcf", kPanel}, {"m.map", kOtherBuild}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --map m.map --log run.log --threads 2\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: all segments\n"
         "thresholds: --min-cm 2\n"
         "map: m.map\n"
         "chr1: 3 records at 100 to 300, -10.000 to -10.000 cM; map 20,000,001 to 30,000,000, "
         "0.000 to 5.000 cM, "
         "3 records outside it (cM extrapolated: 3 before, 0 after); no segment: the records span "
         "0.000 cM, less "
         "than --min-cm 2\n"
         "segments: 0 to standard output\n"
         "HBD segments: not written (no --hbd)\n"
         "warnings: 1\n"
         "warning: chr1: 3 of 3 records lie before the map's first position 20,000,001: is the map "
         "from the same "
         "genome build?\n"
         "time: ...\n"
         "exit status: 0\n"},
        {"fewer_sites",
         {"-i", "panel.vcf", "--min-sites", "4", "--set-maximal", "--log", "run.log", "-o",
          "out.ibd"},
         {{"panel.vcf", kPanel}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --min-sites 4 --set-maximal --log run.log -o out.ibd\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: set-maximal matches (--set-maximal)\n"
         "thresholds: --min-sites 4\n"
         "map: none (1 cM per Mb)\n"
         "chr1: 3 records at 100 to 300; no segment: 3 records, fewer than --min-sites 4\n"
         "segments: 0 to out.ibd\n"
         "HBD segments: not written (no --hbd)\n"
         "warnings: 1\n"
         "warning: no --map: the cM column assumes 1 cM per Mb\n"
         "time: ...\n"
         "exit status: 0\n"},
        {"shorter_than_min_bp",
         {"-i", "panel.vcf", "--min-bp", "500", "--format", "match", "--log", "run.log"},
         {{"panel.vcf", kPanel}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --min-bp 500 --format match --log run.log\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: all segments\n"
         "thresholds: --min-bp 500\n"
         "map: none (1 cM per Mb)\n"
         "chr1: 3 records at 100 to 300; no segment: the records span 201 bp, less than --min-bp "
         "500\n"
         "segments: 0 to standard output\n"
         "HBD segments: not written (no --hbd)\n"
         "warnings: none\n"
         "time: ...\n"
         "exit status: 0\n"},
        {"tolerant",
         {"-i", "panel.vcf", "--map", "m.map", "--tolerant", "--min-seed", "3", "--log", "run.log"},
         {{"panel.vcf", readFile(kTolerantVcf)}, {"m.map", readFile(kTolerantMap)}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --map m.map --tolerant --min-seed 3 --log run.log\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: segments that survive errors (--tolerant)\n"
         "thresholds: --min-mac 2, --min-seed 3, --min-markers 100, --max-gap 1000, --min-extend "
         "1, --min-output 2\n"
         "map: m.map\n"
         "1: 10 records, 3 markers at 100 to 1,000, 1.000 to 8.000 cM; map 100 to 1,000, 1.000 to "
         "10.000 cM; no "
         "segment: 3 markers, fewer than --min-markers 100\n"
         "segments: 0 to standard output\n"
         "HBD segments: not written (no --hbd)\n"
         "warnings: none\n"
         "time: ...\n"
         "exit status: 0\n"},
        {"robust",
         {"-i", "panel.vcf", "--map", "m.map", "--robust", "--min-sites", "5", "--log", "run.log"},
         {{"panel.vcf", readFile(kTolerantVcf)}, {"m.map", readFile(kTolerantMap)}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --map m.map --robust --min-sites 5 --log run.log\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: segments that survive genotyping and phase errors (--robust)\n"
         "thresholds: --min-mac 2, --smooth 20, --smooth-support 2, --switch-support 2, "
         "--min-piece 1, --min-piece-markers 20, --join-gap 500000, --min-cm 2, --min-sites 5\n"
         "map: m.map\n"
         "1: 10 records, 3 markers at 100 to 1,000, 1.000 to 8.000 cM; map 100 to 1,000, 1.000 to "
         "10.000 cM; no segment: 3 markers, fewer than --min-sites 5\n"
         "segments: 0 to standard output\n"
         "HBD segments: not written (no --hbd)\n"
         "warnings: none\n"
         "time: ...\n"
         "exit status: 0\n"},
        // The output file is removed; the log stays.
        {"failure",
         {"-i", "panel.vcf", "--min-sites", "1", "-o", "out.ibd", "--log", "run.log"},
         {{"panel.vcf", kTwoChromosomes + rec("1", 400, "C", "0/1", "0|0")}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --min-sites 1 -o out.ibd --log run.log\n"
         "input: panel.vcf, 2 samples, 4 haplotypes\n"
         "mode: all segments\n"
         "thresholds: --min-sites 1\n"
         "map: none (1 cM per Mb)\n"
         "chr1: 3 records at 100 to 300; 3 segments\n"
         "chr2: 1 record at 5; 0 segments before the error\n"
         "segments: 3 found before the error\n"
         "HBD segments: not written (no --hbd)\n"
         "warnings: none\n"
         "time: ...\n"
         "error: panel.vcf: 1:400: sample A: the genotype 0/1 is unphased: corvan-ibd needs phased "
         "genotypes "
         "such as 0|1; phase the file first\n"
         "exit status: 1\n"},
        {"map_fails",
         {"-i", "panel.vcf", "--map", "m.map", "--log", "run.log"},
         {{"panel.vcf", kPanel}, {"m.map", "1 a 0 10\n1 b 1 10\n"}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.vcf --map m.map --log run.log\n"
         "input: panel.vcf\n"
         "warnings: none\n"
         "time: ...\n"
         "error: m.map:2: position 10 does not increase on the previous line's 10: sort the map by "
         "position\n"
         "exit status: 1\n"},
        {"conversion",
         {"-i", "panel.macs", "--to-vcf", "x.vcf", "--write-map", "x.map", "--log", "run.log"},
         {{"panel.macs", kMacs + "TOTAL_SAMPLES:\t4\nTOTAL_SITES:\t1\n"}},
         "corvan-ibd 0.1.0 run log\n"
         "command: corvan-ibd -i panel.macs --to-vcf x.vcf --write-map x.map --log run.log\n"
         "input: panel.macs, 2 samples, 4 haplotypes\n"
         "converted to: x.vcf, x.map\n"
         "warnings: none\n"
         "time: ...\n"
         "exit status: 0\n"},
    };
    for (const auto& c : cases) {
        const std::string dir = makeTempDir();
        for (const auto& file : c.files) writeFile(dir + "/" + file.first, file.second);
        const ProgramRun run = runProgram(CORVAN_IBD_PATH, c.args, dir);
        // The log is read whatever the status, since a failed run has to leave one too. The exit
        // status is checked through the log's own last line.
        EXPECT_EQ(withoutTimes(readFile(dir + "/run.log")), c.log) << c.name;
        // Written as one condition because a run that succeeds may leave out.ibd, as the
        // fewer_sites row does; only a failed run must not.
        EXPECT_FALSE(std::filesystem::exists(dir + "/out.ibd") && run.status != 0) << c.name;
    }
}

// Beyond 100 chromosomes (the scaffolds of an assembly) the rest share one
// line of the log.
TEST(RunLog, StaysShortForManyChromosomes) {
    std::string panel = kHeader;
    // 103 is three past the limit. Each chromosome has one record of 0|1 in both samples, which at
    // --min-sites 1 gives two segments, A 1 with B 1 and A 2 with B 2: 200 for the first hundred
    // chromosomes, 6 for the line that the rest share, 206 in all.
    for (int c = 1; c <= 103; ++c) panel += rec("c" + std::to_string(c), 5, "C", "0|1", "0|1");
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.vcf", panel);
    const ProgramRun run = runProgram(
        CORVAN_IBD_PATH, {"-i", "panel.vcf", "--min-sites", "1", "--log", "run.log"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string log = readFile(dir + "/run.log");
    // The text searched for begins with c100's line and runs on to the totals, so the shared line
    // has to come directly after the hundredth and no line for c101 can stand between them.
    EXPECT_NE(
        log.find(
            "\nc100: 1 record at 5; 2 segments\nand 3 more chromosomes: 3 records, 6 segments\n"
            "segments: 206 to standard output\n"),
        std::string::npos)
        << log;
}

// A slow run on a terminal, its records trickling in through a pipe, shows
// the progress line while no segment goes to that terminal, and ends with
// the run log there.
TEST(RunLog, ShownOnATerminalAfterTheProgress) {
    // The eight sites come a quarter of a second apart, about two seconds in all, which gives the
    // progress line time to appear. The 70,000 haplotypes all carry 0, so every pair of them
    // matches from the first site on; --min-sites 100 is more than the eight sites and keeps
    // billions of pairs out of the output. The doubled backslashes leave the escapes to printf and
    // tr.
    const std::string slowPanel =
        "(printf 'COMMAND:\\tmacs 70000 1000\\n'; for k in 1 2 3 4 5 6 7 8; do "
        "printf 'SITE:\\t%s\\t0.%s\\t0.5\\t' $k $k; head -c 70000 /dev/zero | tr '\\0' 0; echo; "
        "sleep 0.25; done; printf 'TOTAL_SAMPLES:\\t70000\\nTOTAL_SITES:\\t8\\n') | " +
        std::string(CORVAN_IBD_PATH) + " -i - --min-sites 100 ";
    // A terminal turns each line feed into a carriage return and a line feed, hence the \r\n. The
    // text stops at "time: " because the figures after it differ from run to run.
    const std::string blockEnd =
        "HBD segments: not written (no --hbd)\r\nwarnings: 1\r\n"
        "warning: no --map: the cM column assumes 1 cM per Mb\r\ntime: ";
    const ProgramRun toFile = onTerminal(slowPanel + "-o out.ibd", makeTempDir(), 200);
    // 127 is the shell's status for a command it cannot find. Without the script command there is
    // no terminal to run on, so the test is skipped and not failed.
    if (toFile.status == 127) GTEST_SKIP() << "no script command";
    const std::vector<std::string> lines = progressLines(toFile.out);
    // Without a line to look at, the loop below would check nothing and pass.
    ASSERT_FALSE(lines.empty()) << toFile.out;
    for (const std::string& line : lines) {
        // On a length of 1000 bp the site at 0.3 is shown at position 301, so the eight sites run
        // from 101 to 801. Amount and rate of reading change from run to run and are matched by
        // their form only; the number of haplotypes and the lack of segments are fixed.
        EXPECT_TRUE(std::regex_match(
            line, std::regex("corvan-ibd: 1:[1-8]01, [1-8] sites, 70000 haplotypes, "
                             "[0-9.]+ MB read at [0-9]+ kB/s, 0 segments")))
            << line;
    }
    // The log is looked up first and its end is searched for from there on, so the match cannot
    // come from text printed before the log.
    const std::size_t block = toFile.out.find("corvan-ibd 0.1.0 run log\r\n");
    ASSERT_NE(block, std::string::npos) << toFile.out;
    EXPECT_NE(toFile.out.find("segments: 0 to out.ibd\r\n" + blockEnd, block), std::string::npos)
        << toFile.out;
    // Segments on the terminal would be written onto the progress line.
    const ProgramRun toTerminal = onTerminal(slowPanel, makeTempDir(), 200);
    // The segments would go to the same terminal here, so there must be no progress line even
    // though this run finds no segment: where the output goes decides, not what is written.
    EXPECT_EQ(progressLines(toTerminal.out), std::vector<std::string>{});
    // The run log is still shown: only the progress line gives way to the output.
    EXPECT_NE(toTerminal.out.find("segments: 0 to standard output\r\n" + blockEnd),
              std::string::npos)
        << toTerminal.out;
}

// An option as --help shows it: its names ("-i", "--input") and whether an
// argument follows them.
struct ShownOption {
    // Kept with their dashes and in the order shown; an option of this program has one name or
    // two.
    std::vector<std::string> names;
    bool argument = false;
};

// The options of --help, from the lines that start with an option's names.
std::vector<ShownOption> optionsOf(const std::string& help) {
    std::vector<ShownOption> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // An option's line is told by its indent: two spaces before a short name, six before an
        // option that has a long name alone. The descriptions that run on below start much further
        // in, so one that begins with a dash is not taken for an option.
        if (line.compare(0, 3, "  -") != 0 && line.compare(0, 8, "      --") != 0) continue;
        ShownOption option;
        std::size_t at = line.find('-');
        for (;;) {
            // find_first_of stops at a comma or a space, whichever comes first, and min turns its
            // npos into the line's length for a name that ends the line. In "  -i, --input FILE"
            // the names end at 4 and at 13.
            const std::size_t end = std::min(line.find_first_of(", ", at), line.size());
            option.names.push_back(line.substr(at, end - at));
            // A comma, a space and a dash announce another name; anything else ends the list of
            // them.
            if (line.compare(end, 3, ", -") != 0) {
                // One space and then a word is an argument, as in --min-cm X; two spaces are the
                // gap before the description, as after --tolerant. At the end of the line the
                // first comparison already fails, so the second, which would throw for a position
                // past the end, is not reached.
                option.argument = line.compare(end, 1, " ") == 0 && line.compare(end + 1, 1, " ") != 0;
                break;
            }
            at = end + 2;
        }
        options.push_back(option);
    }
    return options;
}

// Whether text holds name, and not only as the start of a longer name:
// "--map" is not in "--map-file", nor "\-\-min" in "\-\-min\-cm".
bool mentions(const std::string& text, const std::string& name) {
    // A longer name does not end the search: it goes on one character later, so
    // --min-piece-markers standing before --min-piece in the text does no harm.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const char next = at + name.size() < text.size() ? text[at + name.size()] : ' ';
        // The cast is needed because isalnum is undefined for the negative values that a plain
        // char may have in UTF-8 text. Only what follows the name is looked at here; for the
        // README the caller puts a backquote before the name to fix where it starts.
        if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-' && next != '\\') return true;
    }
    return false;
}

// Every option of --help (which the program's option table writes) is in
// the manual page and in the README's table of options.
TEST(CliFiles, EveryOptionIsDocumented) {
    const ProgramRun help = runProgram(CORVAN_IBD_PATH, {"--help"}, makeTempDir());
    ASSERT_EQ(help.status, 0);
    const std::vector<ShownOption> options = optionsOf(help.out);
    ASSERT_FALSE(options.empty());
    // The first and the last option are fixed as a check on optionsOf itself: a changed layout of
    // --help that cost it lines at either end would otherwise only make the test shorter. A new
    // option at either end needs a change here.
    EXPECT_EQ(options.front().names, (std::vector<std::string>{"-i", "--input"}));
    EXPECT_EQ(options.back().names, (std::vector<std::string>{"--version"}));
    // The manual and the README are taken from the directory above the examples, so the test needs
    // the source tree and not only the built program.
    const std::string root = std::string(CORVAN_EXAMPLES) + "/..";
    const std::string manual = readFile(root + "/man/corvan-ibd.1");
    std::string table;  // the README's rows that start with an option
    const std::string readme = readFile(root + "/README.md");
    for (std::size_t at = readme.find("\n| `-"); at != std::string::npos; at = readme.find("\n| `-", at + 1)) {
        // Takes the text from the line feed before the row up to the next one, so each row keeps a
        // line feed in front. For a last row with no line feed at its end, find gives npos and
        // substr cuts the length to what is there.
        table += readme.substr(at, readme.find('\n', at + 1) - at);
    }
    for (const ShownOption& option : options) {
        for (const std::string& name : option.names) {
            std::string roff;  // as the manual page writes it: \-\-min\-cm
            // Each dash becomes a backslash and a dash, so --min-cm is looked for as \-\-min\-cm;
            // that is why mentions also refuses a backslash after a name.
            for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_TRUE(mentions(manual, roff)) << name << " in man/corvan-ibd.1";
            // The backquote in front ties the name to the start of a code span, so -i is not found
            // in the middle of another word. Short and long names are looked for one by one, and
            // both have to be in the rows.
            EXPECT_TRUE(mentions(table, "`" + name)) << name << " in the README's options";
        }
    }
}

// The program takes every option as --help shows it, with an argument or
// without: given before --help, the option leaves --help to answer.
TEST(CliFiles, EveryOptionIsTakenAsHelpShowsIt) {
    const std::string dir = makeTempDir();
    // The text of a plain --help serves twice: as the list of options to try and as the answer
    // that each run has to give.
    const std::string help = runProgram(CORVAN_IBD_PATH, {"--help"}, dir).out;
    for (const ShownOption& option : optionsOf(help)) {
        for (const std::string& name : option.names) {
            std::vector<std::string> args = {name};
            // x is not a number, so an option that takes one can pass only if --help answers
            // before the values are judged.
            if (option.argument) args.push_back("x");
            // Were an option shown without an argument to take one, it would swallow this --help,
            // and the run would not print the text. --version is tried too: with --help after it,
            // the help text is expected and not the version.
            args.push_back("--help");
            const ProgramRun run = runProgram(CORVAN_IBD_PATH, args, dir);
            EXPECT_EQ(run.status, 0) << name << ": " << run.err;
            EXPECT_EQ(run.out, help) << name;
        }
    }
}

}  // namespace
