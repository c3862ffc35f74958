// corvan-relate, black-box, as one table: arguments and input files in,
// standard output, standard error and exit status out. The first rows are
// pairs made by hand whose sharing is worked out in their comments, on a
// genome of two chromosomes of 100 cM each (1 cM per Mb): G = 200 cM, and
// the kinship is IBD1 / 800 + IBD2 / 400. Then every error and warning the
// program gives about its options, its maps and its segment files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gzip_text.h"
#include "run_program.h"

using namespace corvan::testing;

namespace {

// Each line holds chromosome, marker, cM and base-pair position. Both chromosomes run evenly from
// 0 to 100 cM over 100000000 base pairs, so a distance in Mb is the same number in cM; seg() and
// the lengths worked out by hand depend on that.
const std::string kMap = "1 a 0 0\n1 b 100 100000000\n2 a 0 0\n2 b 100 100000000\n";

// A segment line; positions in Mb.
std::string seg(const std::string& a, int hapA, const std::string& b, int hapB, int chrom,
                int startMb, int endMb) {
    // The length comes from the positions and not from a map, so it holds only at kMap's 1 cM per
    // Mb: 25 to 75 gives 50.000. A row that needs a cM column at odds with the map, such as
    // length_not_the_maps, spells its line out.
    const std::string cM = std::to_string(endMb - startMb) + ".000";
    // Nothing is checked here, which lets rows build segments the program must refuse, such as a
    // sample with itself or a chromosome without a map. Positions are multiplied as int, so Mb
    // values have to stay at 2147 or below.
    return a + "\t" + std::to_string(hapA) + "\t" + b + "\t" + std::to_string(hapB) + "\t" +
           std::to_string(chrom) + "\t" + std::to_string(startMb * 1000000) + "\t" +
           std::to_string(endMb * 1000000) + "\t" + cM + "\n";
}

// The ten column names that begin each expected table of pairs. Input without segments still
// yields this line, as the empty_input row shows.
const std::string kHeader =
    "sample1\tsample2\tsegments\tibd1_cM\tibd2_cM\ttotal_cM\tibd1_fraction\tibd2_fraction\t"
    "kinship\tdegree\n";

// Full siblings: on chromosome 1 the first haplotypes share all of it and
// the second ones 0-25 (IBD2 25, IBD1 75); on chromosome 2 the crossed
// pairings share 0-50 and 25-75 (IBD2 25-50, IBD1 0-25 and 50-75). IBD1
// 125, IBD2 50: kinship 0.28125, IBD2 fraction 0.25.
const std::string kSiblings = seg("A", 1, "B", 1, 1, 0, 100) + seg("A", 2, "B", 2, 1, 0, 25) +
                              seg("A", 1, "B", 2, 2, 0, 50) + seg("A", 2, "B", 1, 2, 25, 75);

// One pair for each degree, in IBD1 only but the duplicate; chromosome 1's
// segments, then chromosome 2's.
const std::string kDegrees =
    seg("D1", 1, "D2", 1, 1, 0, 100) + seg("D1", 2, "D2", 2, 1, 0, 100) +  // with chr 2: IBD2 200
    seg("S1", 1, "S2", 2, 1, 0, 100) +                                    // 100: 0.125
    seg("F1", 1, "F2", 1, 1, 0, 8) +                                      // with chr 2: 16, 0.02
    seg("D1", 1, "D2", 1, 2, 0, 100) + seg("D1", 2, "D2", 2, 2, 0, 100) +  // 0.5
    seg("T1", 2, "T2", 1, 2, 10, 60) +                                    // 50: 0.0625
    seg("F1", 1, "F2", 1, 2, 0, 8) + seg("U1", 1, "U2", 2, 2, 50, 54);     // 4: 0.005

// The rows run from the highest kinship to the lowest, not in input order: F1 comes before T1 in
// kDegrees but after it here, as 16 / 800 = 0.02 is less than 50 / 800 = 0.0625. The U1 line has
// to stay last, because the min_total_cm row takes everything before the first "U1" as its
// expectation; there F1's total of 16.000 meets the limit of 16 exactly and is kept.
const std::string kDegreeTable =
    kHeader +
    "D1\tD2\t4\t0.000\t200.000\t200.000\t0.000000\t1.000000\t0.500000\tduplicate\n"
    "S1\tS2\t1\t100.000\t0.000\t100.000\t0.500000\t0.000000\t0.125000\t2nd\n"
    "T1\tT2\t1\t50.000\t0.000\t50.000\t0.250000\t0.000000\t0.062500\t3rd\n"
    "F1\tF2\t2\t16.000\t0.000\t16.000\t0.080000\t0.000000\t0.020000\t4th+\n"
    "U1\tU2\t1\t4.000\t0.000\t4.000\t0.020000\t0.000000\t0.005000\tunrelated\n";

// The same text is expected in two places: --help writes it to standard output with status 0, a
// run with no arguments to standard error with status 1. It is compared byte for byte, spaces
// included.
const std::string kHelp =
    "usage: corvan-relate --map FILE [options] SEGMENTS...\n"
    "Reads shared segments in hap-ibd's .ibd layout (sample1 hap1 sample2 hap2\n"
    "chrom start end cM; plain or gzip; - is standard input) and writes, per pair\n"
    "of samples that share any, the cM shared on one haplotype (IBD1) and on both\n"
    "(IBD2), the kinship they imply and the degree of relationship.\n"
    "\n"
    "      --map [CHROM=]FILE    genetic map, plain or gzip, in a layout that\n"
    "                            corvan-ibd reads: once for all chromosomes or once\n"
    "                            per chromosome; a map without a chromosome column\n"
    "                            needs CHROM= (required)\n"
    "      --chromosomes LIST    the chromosomes of the genome, separated by commas;\n"
    "                            their maps' lengths add up to the genome length G\n"
    "                            (default: every chromosome of the maps)\n"
    "      --min-total-cm X      write only the pairs that share at least X cM in\n"
    "                            all (default 0)\n"
    "  -o, --output FILE         the table of pairs; a name ending in .gz is written\n"
    "                            as BGZF (default: standard output)\n"
    "      --pieces FILE         also write each pair's stretches of IBD1 and IBD2,\n"
    "                            for every pair that shares a segment\n"
    "      --genome-out FILE     also write the genome length G and its chromosomes\n"
    "  -h, --help                this text\n"
    "      --version             the version\n";

const std::string kLayout = "(sample1 hap1 sample2 hap2 chrom start end cM)";

// The same 10 cM segment 400 times for each of 40 pairs of long names, the
// pairs in turn, every other line ending in CRLF: 3 MB, so that lines and
// batches of lines span the reads of the input. Each pair: IBD1 10 cM.
std::string longName(const char* side, int i) {
    // Adding 100 and dropping the first digit pads i to two digits: 7 becomes 107, then 07. That
    // holds for 0 to 99 and keeps all names at 73 characters, alike in the first 70.
    return std::string(70, 'x') + side + std::to_string(100 + i).substr(1);
}

// The 16000 lines go round the 40 pairs 400 times. As 40 is even, a pair keeps the parity of its
// lines: even pairs end in a bare line feed throughout and odd ones in CRLF, so a misread carriage
// return would show in every second row of the table.
std::string manyPairsFile() {
    std::string text;
    for (int line = 0; line < 16000; ++line) {
        std::string one = seg(longName("L", line % 40), 1, longName("R", line % 40), 2, 1, 0, 10);
        // The carriage return goes in just before the line feed that seg() put last; added at the
        // end it would begin the next line.
        if (line % 2) one.insert(one.size() - 1, "\r");
        text += one;
    }
    return text;
}

// Overlapping copies count once in length but one by one in the segment column: 400 segments over
// 0-10 Mb make 10 cM and not 4000, a fraction of 10 / 200 = 0.05 and a kinship of 10 / 800 =
// 0.0125.
std::string manyPairsTable() {
    std::string table = kHeader;
    // All kinships are equal, so sorting by kinship decides nothing, and the pairs are expected in
    // the order of their first lines in the file, which is that of i.
    for (int i = 0; i < 40; ++i) {
        table += longName("L", i) + "\t" + longName("R", i) +
                 "\t400\t10.000\t0.000\t10.000\t0.050000\t0.000000\t0.012500\t4th+\n";
    }
    return table;
}

// Names of every length a name's hash reads in its own way (below 4 bytes,
// 4 to 7, 8, longer), and names alike in their first or last 8 bytes.
const std::string kNames =
    seg("a", 1, "bcd", 1, 1, 0, 60) + seg("abcd", 1, "abcdefg", 1, 1, 0, 50) +
    seg("abcdefgh", 1, "abcdefghi", 1, 1, 0, 40) + seg("sample000001", 1, "sample000002", 1, 1, 0, 30) +
    seg("0sample00001", 1, "1sample00001", 1, 1, 0, 20) +
    seg("sample0000000001x", 1, "sample0000000002x", 1, 1, 0, 10) + seg("a", 1, "abcd", 1, 1, 0, 5);

// Each pair has a length of its own, falling from 60 to 5 cM, so kinship settles the order of the
// rows and a pair mistaken for another would change a length or a segment count. The names a and
// abcd each occur in two pairs, which have to stay separate: a with bcd has 60 / 800 = 0.075, a
// with abcd 5 / 800 = 0.00625.
const std::string kNamesTable =
    kHeader +
    "a\tbcd\t1\t60.000\t0.000\t60.000\t0.300000\t0.000000\t0.075000\t3rd\n"
    "abcd\tabcdefg\t1\t50.000\t0.000\t50.000\t0.250000\t0.000000\t0.062500\t3rd\n"
    "abcdefgh\tabcdefghi\t1\t40.000\t0.000\t40.000\t0.200000\t0.000000\t0.050000\t3rd\n"
    "sample000001\tsample000002\t1\t30.000\t0.000\t30.000\t0.150000\t0.000000\t0.037500\t4th+\n"
    "0sample00001\t1sample00001\t1\t20.000\t0.000\t20.000\t0.100000\t0.000000\t0.025000\t4th+\n"
    "sample0000000001x\tsample0000000002x\t1\t10.000\t0.000\t10.000\t0.050000\t0.000000\t"
    "0.012500\t4th+\n"
    "a\tabcd\t1\t5.000\t0.000\t5.000\t0.025000\t0.000000\t0.006250\tunrelated\n";

// One run of the program and what it must give back. The rows fill the members by position, so
// their order here can't change without changing the rows.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores only, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    // File name to contents, as raw bytes: a row can hold gzip data or CRLF line ends. A row may
    // also leave out a file that its arguments name, as missing_map does, to get the error for it.
    std::map<std::string, std::string> files;  // written to the run's directory
    std::string out;
    // Checked on success too: a warning comes with status 0 and a full table, so a row that
    // expects no warning has an empty text here.
    std::string err;
    int status;
};

// Warnings go through this too, with "warning: " at the start of the message, as they carry the
// same program name in front.
std::string error(const std::string& message) { return "corvan-relate: " + message + "\n"; }

// The string constants must stay above: initialisation within a file follows the order of
// definition, and a row would otherwise copy a string not yet constructed. In the
// either_sample_order row, B1-A1 over 0-50 and A2-B2 over 25-75 use different haplotypes on both
// sides, so 25-50 is IBD2; with 0-25, 50-75 and chromosome 2 in IBD1 that makes 150 / 800 + 25 /
// 400 = 0.25. Rows with status 1 expect an empty standard output: not even the header is written.
const Case kCases[] = {
    // A child's first haplotype copies its parent's first, then after a
    // crossover at 40 Mb the second, and on chromosome 2 the second: IBD1
    // over the whole genome, kinship 1/4, no IBD2.
    {"parent_offspring",
     {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", seg("P", 1, "C", 1, 1, 0, 40) + seg("P", 2, "C", 1, 1, 40, 100) +
                    seg("P", 2, "C", 1, 2, 0, 100)}},
     kHeader + "P\tC\t3\t200.000\t0.000\t200.000\t1.000000\t0.000000\t0.250000\t1st-PO\n", "", 0},
    {"full_siblings",
     {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", kSiblings}},
     kHeader + "A\tB\t4\t125.000\t50.000\t175.000\t0.625000\t0.250000\t0.281250\t1st-FS\n", "", 0},
    // The stretches of the siblings, as they end on each chromosome.
    {"full_siblings_pieces",
     {"--map", "all.map", "-o", "table.tsv", "--pieces", "-", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", kSiblings}},
     "sample1\tsample2\tchrom\tstart\tend\tcM\tsharing\n"
     "A\tB\t1\t0\t25000000\t25.000\tIBD2\n"
     "A\tB\t1\t25000000\t100000000\t75.000\tIBD1\n"
     "A\tB\t2\t0\t25000000\t25.000\tIBD1\n"
     "A\tB\t2\t25000000\t50000000\t25.000\tIBD2\n"
     "A\tB\t2\t50000000\t75000000\t25.000\tIBD1\n",
     "", 0},
    // Both haplotypes of A share with B's first one, over 0-50 and 25-75:
    // B shares one haplotype only, so 25-50 is IBD1 too. IBD1 75 cM.
    {"both_haplotypes_of_one_sample",
     {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("A", 1, "B", 1, 1, 0, 50) + seg("A", 2, "B", 1, 1, 25, 75)}},
     kHeader + "A\tB\t2\t75.000\t0.000\t75.000\t0.375000\t0.000000\t0.093750\t2nd\n", "", 0},
    // The pieces of one segment as --robust writes them around phase
    // repairs of A and then of B, each overlapping the next where the
    // repaired sample is homozygous: one haplotype shared all along, IBD1.
    {"pieces_between_phase_repairs",
     {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", seg("A", 1, "B", 1, 1, 0, 40) + seg("A", 2, "B", 1, 1, 38, 70) +
                    seg("A", 2, "B", 2, 1, 69, 100)}},
     kHeader + "A\tB\t3\t100.000\t0.000\t100.000\t0.500000\t0.000000\t0.125000\t2nd\n", "", 0},
    // The same segments written from either side, the pair in the order of
    // its first line, and a chromosome named with and without chr.
    {"either_sample_order",
     {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", seg("B", 1, "A", 1, 1, 0, 50) + seg("A", 2, "B", 2, 1, 25, 75) +
                    "A\t1\tB\t1\tchr2\t0\t100000000\t100.000\n"}},
     kHeader + "B\tA\t3\t150.000\t25.000\t175.000\t0.750000\t0.125000\t0.250000\t1st-FS\n", "", 0},
    {"every_degree", {"--map", "all.map", "s.ibd"}, {{"all.map", kMap}, {"s.ibd", kDegrees}},
     kDegreeTable, "", 0},
    {"min_total_cm",
     {"--map", "all.map", "--min-total-cm", "16", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", kDegrees}},
     kDegreeTable.substr(0, kDegreeTable.find("U1")), "", 0},
    // Chromosome 2 alone: G = 100 cM.
    {"chromosomes_of_the_genome",
     {"--map", "all.map", "--chromosomes", "2", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("S1", 1, "S2", 2, 2, 0, 50)}},
     kHeader + "S1\tS2\t1\t50.000\t0.000\t50.000\t0.500000\t0.000000\t0.125000\t2nd\n", "", 0},
    // One map per chromosome, one without a chromosome column; the
    // segments in two files, one of them gzip, with Windows line ends.
    {"maps_and_files_per_chromosome",
     {"--map", "1=one.map", "--map", "two.map", "a.ibd", "b.ibd.gz"},
     {{"one.map", "position rate cM\n0 1 0\n100000000 1 100\n"},
      {"two.map", "2 a 0 0\n2 b 100 100000000\n"},
      {"a.ibd", "S1\t1\tS2\t2\t1\t0\t50000000\t50.000\r\n"},
      {"b.ibd.gz", deflated(seg("S1", 1, "S2", 2, 2, 0, 50), 6, 31)}},
     kHeader + "S1\tS2\t2\t100.000\t0.000\t100.000\t0.500000\t0.000000\t0.125000\t2nd\n", "", 0},
    {"empty_input", {"--map", "all.map", "-"}, {{"all.map", kMap}}, kHeader, "", 0},
    {"lines_across_reads", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", manyPairsFile()}}, manyPairsTable(), "", 0},
    {"lines_across_reads_gzip", {"--map", "all.map", "s.ibd.gz"},
     {{"all.map", kMap}, {"s.ibd.gz", deflated(manyPairsFile(), 6, 31)}}, manyPairsTable(), "", 0},
    {"names_of_every_length", {"--map", "all.map", "s.ibd"}, {{"all.map", kMap}, {"s.ibd", kNames}},
     kNamesTable, "", 0},

    {"help", {"--help"}, {}, kHelp, "", 0},
    {"no_arguments", {}, {}, "", kHelp, 1},
    {"version", {"--version"}, {}, "corvan-relate 0.1.0\n", "", 0},
    {"unknown_option", {"--bogus"}, {}, "", error("unknown option --bogus; see --help"), 1},
    {"unknown_letter", {"-x"}, {}, "", error("unknown option -x; see --help"), 1},
    {"ambiguous_option", {"--m", "x"}, {}, "",
     error("option '--m' is ambiguous: --map, --min-total-cm"), 1},
    {"option_without_argument", {"s.ibd", "--map"}, {}, "",
     error("option --map needs an argument; see --help"), 1},
    {"argument_to_a_flag", {"--help=yes"}, {}, "", error("option --help takes no argument"), 1},
    {"no_map", {"s.ibd"}, {}, "",
     error("give the genetic map with --map: the stretches where segments overlap are measured "
           "on it"),
     1},
    // An output that names an input or another output is refused before
    // anything is opened.
    {"output_is_a_segment_file", {"--map", "all.map", "-o", "s.ibd", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", kSiblings}}, "",
     error("-o s.ibd is a segment file to read (input): choose another output name"), 1},
    {"output_is_the_map", {"--map", "1=all.map", "--genome-out", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", kSiblings}}, "",
     error("--genome-out all.map is a map (--map): choose another output name"), 1},
    {"two_outputs_in_one_file", {"--map", "all.map", "-o", "t.tsv", "--pieces", "t.tsv", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", kSiblings}}, "",
     error("--pieces t.tsv is also the output of -o: choose another output name"), 1},
    {"no_segment_files", {"--map", "all.map"}, {{"all.map", kMap}}, "",
     error("give the segment files (.ibd or .ibd.gz; - for standard input) after the options"), 1},
    {"bad_min_total_cm", {"--map", "all.map", "--min-total-cm", "-1", "s.ibd"}, {}, "",
     error("--min-total-cm needs a length in cM from 0 to 10^12, not '-1'"), 1},
    {"missing_map", {"--map", "none.map", "s.ibd"}, {}, "",
     error("cannot open the map none.map: No such file or directory"), 1},
    {"map_without_chromosomes", {"--map", "one.map", "s.ibd"},
     {{"one.map", "position rate cM\n0 1 0\n100 1 1\n"}}, "",
     error("the map one.map has no chromosome column: give it as --map CHROM=one.map"), 1},
    {"map_lacks_the_chromosome", {"--map", "7=all.map", "s.ibd"}, {{"all.map", kMap}}, "",
     error("the map all.map holds no chromosome 7"), 1},
    {"chromosome_in_two_maps", {"--map", "all.map", "--map", "chr2=all.map", "s.ibd"},
     {{"all.map", kMap}}, "",
     error("chromosome chr2 is in two maps, all.map and all.map: give each chromosome's map once"),
     1},
    {"chromosomes_not_on_the_maps", {"--map", "all.map", "--chromosomes", "1,3", "s.ibd"},
     {{"all.map", kMap}}, "", error("--chromosomes names 3, which no --map holds"), 1},
    {"chromosomes_twice", {"--map", "all.map", "--chromosomes", "1,chr1", "s.ibd"},
     {{"all.map", kMap}}, "", error("--chromosomes names chr1 twice"), 1},
    {"chromosomes_empty_name", {"--map", "all.map", "--chromosomes", "1,,2", "s.ibd"},
     {{"all.map", kMap}}, "", error("--chromosomes needs names separated by commas, not '1,,2'"),
     1},
    {"missing_segment_file", {"--map", "all.map", "none.ibd"}, {{"all.map", kMap}}, "",
     error("cannot open none.ibd: No such file or directory"), 1},
    {"too_few_fields", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("A", 1, "B", 1, 1, 0, 5) + "A\t1\tB\t1\t1\t0\t5\n"}}, "",
     error("s.ibd:2: a segment line has 8 tab-separated fields " + kLayout + "; this one has 7"),
     1},
    {"space_separated", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", "A 1 B 1 1 0 5 0.000\n"}}, "",
     error("s.ibd:1: a segment line has 8 tab-separated fields " + kLayout + "; this one has 1"),
     1},
    {"table_layout", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\tstart_site\tend_site\t"
                "sites\tstart_cM\tend_cM\n"}},
     "",
     error("s.ibd:1: a header line (corvan-ibd's table layout has one): corvan-relate reads the "
           "sample1 hap1 sample2 hap2 chrom start end cM lines of the ibd layout (corvan-ibd "
           "--format ibd)"),
     1},
    {"header_line", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\n"}},
     "",
     error("s.ibd:1: a header line (corvan-ibd's table layout has one): corvan-relate reads the "
           "sample1 hap1 sample2 hap2 chrom start end cM lines of the ibd layout (corvan-ibd "
           "--format ibd)"),
     1},
    {"bad_haplotype", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", "A\t1\tB\t3\t1\t0\t5\t0.000\n"}}, "",
     error("s.ibd:1: hap2 is '3': a haplotype is 1 or 2"), 1},
    {"bad_position", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", "A\t1\tB\t1\t1\t12x\t50\t0.000\n"}}, "",
     error("s.ibd:1: start '12x' is not a base-pair position (a whole number from 0 to "
           "2147483647)"),
     1},
    {"end_before_start", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", "A\t1\tB\t1\t1\t50\t40\t0.000\n"}}, "",
     error("s.ibd:1: end 40 is before start 50"), 1},
    {"bad_length", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", "A\t1\tB\t1\t1\t40\t50\tlong\n"}}, "",
     error("s.ibd:1: cM 'long' is not a length in cM"), 1},
    {"empty_sample", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", "\t1\tB\t1\t1\t40\t50\t0.000\n"}}, "",
     error("s.ibd:1: sample1 is empty"), 1},
    {"sample_with_itself", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("A", 1, "A", 2, 1, 0, 5)}}, "",
     error("s.ibd:1: a segment of sample A with itself: segments within one sample (homozygosity "
           "by descent) are no relatedness; leave them out (corvan-ibd --hbd)"),
     1},
    {"chromosome_without_map", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("A", 1, "B", 1, 3, 0, 5)}}, "",
     error("s.ibd:1: chromosome 3 has no map: give its map with --map, or leave its segments out "
           "(with --chromosomes, it must be listed)"),
     1},
    {"chromosome_not_listed", {"--map", "all.map", "--chromosomes", "1", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("A", 1, "B", 1, 2, 0, 5)}}, "",
     error("s.ibd:1: chromosome 2 has no map: give its map with --map, or leave its segments out "
           "(with --chromosomes, it must be listed)"),
     1},
    {"chromosome_comes_back", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", seg("A", 1, "B", 1, 1, 0, 5) + seg("A", 1, "B", 1, 2, 0, 5) +
                    seg("A", 1, "B", 1, 1, 10, 15)}},
     "",
     error("s.ibd:3: chromosome 1 comes back: its segments began at s.ibd:1; each chromosome's "
           "segments must come together"),
     1},
    {"chromosome_in_two_files", {"--map", "all.map", "a.ibd", "b.ibd"},
     {{"all.map", kMap}, {"a.ibd", seg("A", 1, "B", 1, 1, 0, 5)},
      {"b.ibd", "\n" + seg("A", 1, "B", 1, 1, 10, 15)}},
     "",
     error("b.ibd:2: chromosome 1 comes back: its segments began at a.ibd:1; each chromosome's "
           "segments must come together"),
     1},
    {"truncated_gzip", {"--map", "all.map", "s.ibd.gz"},
     {{"all.map", kMap},
      {"s.ibd.gz", deflated(kDegrees, 6, 31).substr(0, 40)}},
     "", error("s.ibd.gz: the compressed data ends early: the file is truncated"), 1},
    {"last_line_without_line_feed", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap}, {"s.ibd", seg("S1", 1, "S2", 2, 1, 0, 100) + "S1\t1\tS2\t1\t2\t0\t50"}},
     kHeader + "S1\tS2\t1\t100.000\t0.000\t100.000\t0.500000\t0.000000\t0.125000\t2nd\n",
     error("warning: the last line of s.ibd has no line feed and was not read: is the file "
           "complete?"),
     0},
    {"length_not_the_maps", {"--map", "all.map", "s.ibd"},
     {{"all.map", kMap},
      {"s.ibd", seg("S1", 1, "S2", 2, 1, 0, 100) + "S1\t1\tS2\t1\t2\t0\t50000000\t49.990\n"}},
     kHeader + "S1\tS2\t2\t150.000\t0.000\t150.000\t0.750000\t0.000000\t0.187500\t1st-PO\n",
     error("warning: 1 of 2 segments are longer or shorter on the map than their cM column says "
           "(the first at s.ibd:2: 49.990 cM in the file, 50.000 on the map): were they found "
           "with another map? Lengths here are the map's"),
     0},
};

// Adds nothing to the GoogleTest base but the row type, so rows share no fixture state and can run
// alone or in any order.
class RelateCli : public ::testing::TestWithParam<Case> {};

// Runs once for each row. The checks are EXPECT and not ASSERT, so a failing row shows its output,
// its message and its status together; the message often explains the other two.
TEST_P(RelateCli, Runs) {
    const Case& c = GetParam();
    // Many rows use the names all.map and s.ibd with different contents, so each run asks for a
    // directory of its own.
    const std::string dir = makeTempDir();
    for (const auto& file : c.files) writeFile(dir + "/" + file.first, file.second);
    // The messages repeat file names as given on the command line, as in "s.ibd:2:", so the
    // arguments hold short names and the directory is passed apart; full paths would put the
    // temporary directory's name into the expected text.
    const ProgramRun run = runProgram(CORVAN_RELATE_PATH, c.args, dir);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

// The last argument names each test after its row, as in Table/RelateCli.Runs/full_siblings, which
// a test filter can pick out. By default the tests would be numbered, and a row put in the middle
// would rename those that follow.
INSTANTIATE_TEST_SUITE_P(Table, RelateCli, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The genome length of the every_degree row, and a failed run leaves none of
// the files it was writing.
TEST(RelateCliFiles, GenomeLengthGoesToItsFile) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/all.map", kMap);
    writeFile(dir + "/s.ibd", kDegrees);
    const ProgramRun run = runProgram(
        CORVAN_RELATE_PATH, {"--map", "all.map", "--genome-out", "g.tsv", "-o", "t.tsv.gz", "s.ibd"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // Without --chromosomes the genome is every chromosome of the maps: 100 + 100 = 200 cM, from
    // chromosomes 1 and 2.
    EXPECT_EQ(readFile(dir + "/g.tsv"), "genome_cM\tchromosomes\n200.000\t1,2\n");
    // BGZF is a series of gzip members, so plain gzip can unpack it; -c sends the text to standard
    // output, where it must equal the table expected without compression.
    const ProgramRun unzipped = runShell("gzip -dc t.tsv.gz", dir);
    EXPECT_EQ(unzipped.out, kDegreeTable);
}

TEST(RelateCliFiles, AFailedRunRemovesItsOutputFiles) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/all.map", kMap);
    // Nine good segments come first and the line with three fields tenth, so the options and the
    // map are valid and the failure lies in the segments. The line feed at the end matters: a last
    // line without one is skipped with a warning and status 0, as in last_line_without_line_feed,
    // and there would be no failed run to look at.
    writeFile(dir + "/s.ibd", kDegrees + "A\t1\tB\n");
    const ProgramRun run =
        runProgram(CORVAN_RELATE_PATH,
                   {"--map", "all.map", "-o", "t.tsv", "--pieces", "p.tsv", "--genome-out", "g.tsv",
                    "s.ibd"},
                   dir);
    EXPECT_EQ(run.status, 1);
    // Compares the whole listing and not just the three output names, so a leftover under another
    // name, such as a temporary one, would show as well. ls sorts by name, hence the map before
    // the segments.
    EXPECT_EQ(runShell("ls", dir).out, "all.map\ns.ibd\n");
}

}  // namespace
