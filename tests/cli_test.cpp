// The command line of corvan, black-box: arguments and input file in, standard
// output, standard error and exit status out.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using namespace corvan::testing;

// Site lines with the given haplotype fields, in MaCS layout.
std::string sites(const std::vector<std::string>& fields, const std::string& lineEnd = "\n") {
    // Site k, counted from 0, gets line k + 1 of the text, or line k + 3 once kHeader's two lines
    // stand before it. The line numbers in the expected messages rest on this: the fifth site of a
    // panel with the header is at panel.macs:7. The first line for the field 22222 reads SITE:, 0,
    // 0.1, 0.5 and 22222, with tabs between. Another lineEnd, such as a carriage return and a line
    // feed, turns the same panel into one with Windows line ends.
    std::string text;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        text += "SITE:\t" + std::to_string(k) + "\t0." + std::to_string(k + 1) + "\t0.5\t" +
                fields[k] + lineEnd;
    }
    return text;
}

std::string match(int a, int b, int s, int e) {
    return "MATCH\t" + std::to_string(a) + "\t" + std::to_string(b) + "\t" + std::to_string(s) +
           "\t" + std::to_string(e) + "\n";
}

// The header is two lines long, and its COMMAND: line is what makes corvan expect the closing
// lines; panels built from sites() alone get no warning without them. This string and those below
// are built when the program starts, in the order they are written, so a constant must stand after
// the ones it is made of and before kCases.
const std::string kHeader = "COMMAND:\tmacs 5 100 -t .1\nSEED:\t7\n";
// The closing lines MaCS writes after n sites.
std::string closing(int n) {
    // The number of sites is a parameter so that a case can state a wrong one: closing(6) after
    // five sites brings the warning that the two disagree. The number of samples stays 5.
    return "TOTAL_SAMPLES:\t5\nTOTAL_SITES:\t" + std::to_string(n) + "\n";
}
// t = 3, M = 5, N = 5; with L = 2 it prints the six lines of kLongOut.
const std::vector<std::string> kLongFields = {"22222", "10011", "00212", "11222", "22110"};
const std::string kLongPanel = kHeader + sites(kLongFields) + closing(5);
// These four matches end at site 1 and are known once site 2 breaks them. Cases that fail at a
// later site therefore still expect these lines on standard output, next to the error message and
// status 1, while a case that fails at the first site expects nothing there.
const std::string kSite2Out =
    match(1, 2, 0, 1) + match(0, 3, 0, 1) + match(0, 4, 0, 1) + match(3, 4, 0, 1);
// The match of haplotypes 1 and 0 runs to the last site, so it is printed only when site 4 is
// known to be the last. With -n 7 the input ends too early, and that case expects the line of 2
// and 4 but not this one. The line of 2 and 4 needs site 4 as well, because that is the site where
// their codes, 1 and 0, part.
const std::string kLongOut = kSite2Out + match(1, 0, 2, 4) + match(2, 4, 2, 3);
// The same panel with -m 7: haplotypes 5 and 6 keep code 0 throughout.
const std::string kLongMOf7 = kSite2Out + match(5, 1, 1, 2) + match(6, 1, 1, 2) +
                              match(5, 6, 0, 4) + match(1, 0, 2, 4) + match(2, 4, 2, 3);
// t = 3, M = 5, N = 3 in the set-maximal mode.
const std::string kSetMaxPanel = sites({"20011", "02122", "21210"});
// The banner comes before the first site is judged: it is expected even when the input holds no
// sites or when a site is refused, but not when an option is refused or the file cannot be opened.
const std::string kBanner = "Compute set max matches...\n";
// The pairs 1 and 2, and 3 and 4, stand here in both orders, unlike in the other mode, where a
// pair and its range get one line.
const std::string kSetMaxOut = kBanner + match(1, 2, 0, 0) + match(2, 1, 0, 0) + match(1, 3, 1, 2) +
                               match(1, 4, 1, 1) + match(3, 4, 0, 1) + match(4, 3, 0, 1);
// Two haplotypes that differ at the only site: L of 0 or less prints the
// empty match, L of 1 or more prints nothing.
const std::string kSplitPanel = sites({"01"});
// A start of 0 and an end of -1 make a length of -1 - 0 + 1 = 0. The cases whose -l is read as 0
// or less use this line to show what number corvan took from a text: abc, an empty text and 0x10
// all count as 0, while 12abc counts as 12 and prints nothing.
const std::string kEmptyMatch = match(0, 1, 0, -1);

// This line ends the message about a missing -l and also opens the full help, so a change to the
// options must be made here for both.
const std::string kUsage =
    "usage: corvan [-s] -i path [-t alleles] [-m haplotypes] [-n sites] [-l length]\n";
// The help is expected on standard error with status 1 when corvan is run without arguments. There
// is no option for it: --help is refused as an unknown option.
const std::string kHelp =
    kUsage +
    "  -i path        the panel: MaCS output, plain or gzip; - reads standard input\n"
    "  -l length      report every match of at least this many sites (needed without -s)\n"
    "  -s             report each haplotype's set-maximal matches instead\n"
    "  -t alleles     alleles per site, codes 0 to t-1 (default: from the input)\n"
    "  -m haplotypes  haplotypes in the panel (default: the first site's field length)\n"
    "  -n sites       sites in the panel (default: all the sites of the input)\n";

// One row of the table below: how corvan is called and all that must come out of it. The rows are
// written as plain lists in braces, so the order of these fields is part of the table, and a new
// field belongs at the end with a default.
struct Case {
    // The name becomes part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string panel;  // written to panel.macs in the run's directory
    // Both output texts are compared whole and exactly, so an empty one means that nothing may be
    // written there. Warnings leave the status at 0, errors make it 1.
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> env = {};  // added to the environment
};

// The warning about the text after a number, or about a text without digits.
std::string ignoredText(const std::string& option, const std::string& text, int value,
                        const std::string& ignored, const std::string& counts) {
    // The text appears as it was typed and the value as corvan understood it. For -l abc the line
    // says that -l abc is read as 0, then that it has no digits, then that L is a whole number of
    // sites. The counts part differs between the options, so each case passes its own.
    return "corvan: warning: " + option + " " + text + " is read as " + std::to_string(value) +
           ": " + ignored + "; " + counts + "\n";
}
std::string afterNumber(const std::string& option, const std::string& text, int value,
                        const std::string& rest, const std::string& counts) {
    // For -m 5abc the rest is abc: the line says that 5abc is read as 5 and puts the ignored abc
    // in quotes, so that a rest of a single space, as in the case with -t, can still be seen.
    return ignoredText(option, text, value, "\"" + rest + "\" after the number is ignored", counts);
}
// Several cases for -l end in these words, so they are kept in one place; those for the other
// options spell theirs out.
const std::string kLSites = "L is a whole number of sites";

// getopt stores an option byte of 128 or more as a char widened to int.
const bool kSignedChar = std::numeric_limits<char>::is_signed;

std::vector<std::string> longArgs(std::vector<std::string> extra = {}) {
    // These arguments fit kLongPanel and give kLongOut.
    std::vector<std::string> args = {"-i", "panel.macs", "-t", "3",  "-m",
                                     "5",  "-n",         "5",  "-l", "2"};
    // The extra arguments go to the end because the last value of an option wins: longArgs with -m
    // 7 passes both -m 5 and -m 7, and corvan uses 7. That way a case changes one value and keeps
    // the rest.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One case a line or two: arguments, panel, standard output, standard error, status.
// clang-format off
const std::vector<Case> kCases = {
    // What the options select.
    {"long_matches", longArgs(), kLongPanel, kLongOut, "", 0},
    {"set_max_matches", {"-s", "-i", "panel.macs", "-t", "3", "-m", "5", "-n", "3"}, kSetMaxPanel,
     kSetMaxOut, "", 0},
    {"s_after_everything", {"-i", "panel.macs", "-t", "3", "-m", "5", "-n", "3", "-s"},
     kSetMaxPanel, kSetMaxOut, "", 0},
    {"l_ignored_with_s", {"-s", "-l", "1", "-i", "panel.macs", "-t", "3", "-m", "5", "-n", "3"},
     kSetMaxPanel, kSetMaxOut, "", 0},
    {"grouped_s_and_l", {"-sl5", "-i", "panel.macs", "-t", "3", "-m", "5", "-n", "3"},
     kSetMaxPanel, kSetMaxOut, "", 0},
    {"last_option_wins", {"-i", "none.macs", "-t", "1", "-m", "8", "-n", "1", "-l", "9",
                          "-i", "panel.macs", "-t", "3", "-m", "5", "-n", "5", "-l", "2"},
     kLongPanel, kLongOut, "", 0},
    {"attached_arguments", {"-ipanel.macs", "-t3", "-m5", "-n5", "-l2"}, kLongPanel, kLongOut,
     "", 0},
    {"stray_words_ignored", {"stray", "-i", "panel.macs", "-t", "3", "word", "-m", "5", "-n", "5",
                             "-l", "2", "end"},
     kLongPanel, kLongOut, "", 0},
    {"stray_words_ignored_whatever_the_environment", {"-i", "panel.macs", "stray", "-l", "2"},
     kLongPanel, kLongOut, "", 0, {"POSIXLY_CORRECT=1"}},
    {"no_site_lines", longArgs(), kHeader, "",
     "corvan: warning: panel.macs holds no site lines: it has MaCS's COMMAND: line but no SITE: "
     "line\n"
     "corvan: warning: panel.macs holds 0 sites, fewer than the 5 of -n: matches that reach the "
     "end of the input were not reported\n",
     0},
    {"no_site_lines_set_max", {"-s", "-i", "panel.macs", "-t", "3", "-m", "5", "-n", "0"},
     kHeader, kBanner,
     "corvan: warning: panel.macs holds no site lines: it has MaCS's COMMAND: line but no SITE: "
     "line\n", 0},

    // Files that are no MaCS panel are named for what they look like.
    {"vcf_file", {"-i", "panel.macs", "-l", "2"},
     "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n", "",
     "corvan: warning: panel.macs holds no site lines: it looks like a VCF file, which corvan-ibd "
     "reads\n", 0},
    {"ms_output", {"-i", "panel.macs", "-l", "2"},
     "ms 4 1 -t 2\n1 2 3\n\n//\nsegsites: 1\npositions: 0.5\n0\n1\n0\n1\n", "",
     "corvan: warning: panel.macs holds no site lines: it looks like the output of ms, not of MaCS "
     "(corvan reads MaCS's SITE: lines)\n", 0},
    {"gzip_of_other_text", {"-i", "panel.macs", "-l", "2"},
     std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\xe7\x02\x00"
                 "\x20\x30\x3a\x36\x06\x00\x00\x00", 26), "",
     "corvan: warning: panel.macs holds no site lines: it is gzip-compressed, but what it holds "
     "is no MaCS output\n", 0},
    {"other_text", {"-i", "panel.macs", "-l", "2"}, "hello\n", "",
     "corvan: warning: panel.macs holds no site lines (lines whose first field is SITE:)\n", 0},
    {"empty_file", {"-i", "/dev/null", "-l", "2"}, "", "",
     "corvan: warning: /dev/null is empty\n", 0},

    // MaCS's closing lines are checked when the input starts with its header.
    {"closing_lines_missing", longArgs(), kHeader + sites(kLongFields), kLongOut,
     "corvan: warning: panel.macs lacks the TOTAL_SITES: line that MaCS writes at its end: is "
     "the file complete?\n", 0},
    {"total_sites_disagrees", longArgs(), kHeader + sites(kLongFields) + closing(6), kLongOut,
     "corvan: warning: panel.macs holds 5 sites, but its TOTAL_SITES: line says 6: is the file "
     "complete?\n", 0},

    // Without -n the end of the input decides the last site, so an input
    // that ends inside a site line is cut short: the sites before it print
    // the matches that end before it.
    {"cut_inside_a_site_line", {"-i", "panel.macs", "-l", "2"},
     kHeader + sites({"22222", "10011", "00212", "11222"}) + "SITE:\t4\t0.5\t0.5\t22110", kSite2Out,
     "corvan: panel.macs:7: the input ends inside this site line, before its line feed: the file "
     "is cut short (with -n, corvan reads the sites before it)\n", 1},
    {"cut_inside_the_first_field", {"-i", "panel.macs", "-l", "2"}, kHeader + "SIT", "",
     "corvan: panel.macs:3: the input ends inside this site line, before its line feed: the file "
     "is cut short (with -n, corvan reads the sites before it)\n", 1},
    {"cut_inside_a_closing_line", {"-i", "panel.macs", "-l", "2"},
     kHeader + sites(kLongFields) + "TOTAL_SAMPLES:\t5", kLongOut,
     "corvan: warning: the last line of panel.macs (line 8) has no line feed and was not read: "
     "is the file complete?\n", 0},

    // A -m above the fields' length is in the format, but said once.
    {"m_above_the_fields", longArgs({"-m", "7"}), kLongPanel, kLongMOf7,
     "corvan: warning: panel.macs:3: the haplotype field has 5 characters, fewer than the 7 of "
     "-m: haplotypes 5 to 6 keep the alleles of the site before (0 at the first); is -m right?\n",
     0},
    {"one_allele_prints_nothing", {"-i", "panel.macs", "-t", "1", "-m", "3", "-n", "2", "-l", "1"},
     sites({"000", "000"}), "", "", 0},

    // Numbers are read the way strtol reads them in base 10; text after the
    // number, or text without digits, is ignored with a warning.
    {"digits_then_letters", {"-i", "panel.macs", "-t", "3", "-m", "5abc", "-n", "5", "-l", "2"},
     kLongPanel, kLongOut,
     afterNumber("-m", "5abc", 5, "abc", "M is a whole number of haplotypes"), 0},
    {"leading_space_and_plus", {"-i", "panel.macs", "-t", " 3", "-m", "+5", "-n", "5", "-l", "2"},
     kLongPanel, kLongOut, "", 0},
    {"letters_are_zero", {"-i", "panel.macs", "-t", "2", "-m", "2", "-n", "1", "-l", "abc"},
     kSplitPanel, kEmptyMatch, ignoredText("-l", "abc", 0, "it has no digits", kLSites), 0},
    {"empty_is_zero", {"-i", "panel.macs", "-t", "2", "-m", "2", "-n", "1", "-l", ""},
     kSplitPanel, kEmptyMatch, ignoredText("-l", "", 0, "it has no digits", kLSites), 0},
    {"negative_length", {"-i", "panel.macs", "-t", "2", "-m", "2", "-n", "1", "-l", "-3"},
     kSplitPanel, kEmptyMatch, "", 0},
    {"hex_stops_at_x", {"-i", "panel.macs", "-t", "2", "-m", "2", "-n", "1", "-l", "0x10"},
     kSplitPanel, kEmptyMatch, afterNumber("-l", "0x10", 0, "x10", kLSites), 0},
    {"exponent_ignored", {"-i", "panel.macs", "-l", "2e3"}, kLongPanel, kLongOut,
     afterNumber("-l", "2e3", 2, "e3", kLSites), 0},
    {"positive_length", {"-i", "panel.macs", "-t", "2", "-m", "2", "-n", "1", "-l", "12abc"},
     kSplitPanel, "", afterNumber("-l", "12abc", 12, "abc", kLSites), 0},
    {"every_number_checked", {"-i", "panel.macs", "-t", "3 ", "-m", "5.0", "-n", "5sites", "-l", "2"},
     kLongPanel, kLongOut,
     afterNumber("-t", "3 ", 3, " ", "t is a whole number of alleles") +
     afterNumber("-m", "5.0", 5, ".0", "M is a whole number of haplotypes") +
     afterNumber("-n", "5sites", 5, "sites", "N is a whole number of sites"), 0},
    {"l_not_checked_with_s", {"-s", "-l", "x", "-i", "panel.macs"}, kSetMaxPanel, kSetMaxOut, "", 0},
    {"argument_taken_even_with_dash", {"-i", "panel.macs", "-t", "3", "-m", "-s", "-n", "5", "-l", "2"},
     kLongPanel, "",
     ignoredText("-m", "-s", 0, "it has no digits", "M is a whole number of haplotypes") +
     "corvan: panel.macs:3: the haplotype field has 5 characters, more than the 0 haplotypes of "
     "-m 0\n",
     1},

    // Option errors.
    {"i_without_argument", {"-t", "2", "-i"}, "", "", "Option -i requires an argument.\n", 1},
    {"t_without_argument", {"-i", "panel.macs", "-t"}, "", "", "Unknown option `-t'.\n", 1},
    {"unknown_option", {"-x", "-i", "panel.macs"}, "", "", "Unknown option `-x'.\n", 1},
    {"long_option", {"--help"}, "", "", "Unknown option `--'.\n", 1},
    {"unprintable_option", {"-\x01"}, "", "", "Unknown option character `\\x1'.\n", 1},
    {"option_byte_128", {"-\x80"}, "", "",
     std::string("Unknown option character `") + (kSignedChar ? "\\xffffff80" : "\\x80") + "'.\n", 1},
    {"option_byte_255", {"-s\xff"}, "", "",
     std::string("Unknown option character `") + (kSignedChar ? "\\xffffffff" : "\\xff") + "'.\n", 1},
    {"later_arguments_not_examined", {"-s", "-x", "-y"}, "", "", "Unknown option `-x'.\n", 1},
    {"double_dash_ends_options", {"-t", "3", "-m", "5", "-n", "5", "-l", "2", "--", "-i", "panel.macs"},
     kLongPanel, "", "corvan: missing -i: give the path of the input panel\n", 1},
    {"missing_input", {"-s", "-t", "3", "-m", "5", "-n", "5"}, "", "",
     "corvan: missing -i: give the path of the input panel\n", 1},
    {"no_arguments", {}, "", "", kHelp, 1},
    {"missing_l", {"-i", "panel.macs", "-t", "3", "-m", "5", "-n", "5"}, kLongPanel, "",
     "corvan: missing -l: give the minimum match length in sites, or -s for the set-maximal matches\n" + kUsage, 1},

    // Dimensions left out are taken from the input.
    {"t_from_input", {"-i", "panel.macs", "-m", "5", "-n", "5", "-l", "2"}, kLongPanel, kLongOut, "", 0},
    {"m_from_input", {"-s", "-i", "panel.macs", "-t", "3", "-n", "3"}, kSetMaxPanel, kSetMaxOut, "", 0},
    {"n_from_input", {"-i", "panel.macs", "-t", "3", "-m", "5", "-l", "2"}, kLongPanel, kLongOut, "", 0},
    {"all_from_input", {"-i", "panel.macs", "-l", "2"}, kLongPanel, kLongOut, "", 0},
    {"all_from_input_set_max", {"-s", "-i", "panel.macs"}, kSetMaxPanel, kSetMaxOut, "", 0},
    {"only_zeros_is_one_allele", {"-i", "panel.macs", "-l", "1"}, sites({"000", "000"}), "", "", 0},
    {"file_named_dash", {"-i", "./-", "-l", "2"}, "", kLongOut, "", 0},
    {"field_length_changes", {"-i", "panel.macs", "-l", "2"}, sites({"22222", "10011", "0021"}),
     "", "corvan: panel.macs:3: the haplotype field has 4 characters, but the first site has 5\n", 1},
    {"field_longer_than_first", {"-s", "-i", "panel.macs"}, sites({"22222", "100112"}), kBanner,
     "corvan: panel.macs:2: the haplotype field has 6 characters, but the first site has 5\n", 1},
    {"no_code_without_t", {"-i", "panel.macs", "-l", "2"}, sites({"22 22"}), "",
     "corvan: panel.macs:1: haplotype 2 has ' ', allele code -16, which no allele has: the "
     "codes are the characters from '0' to byte 127\n", 1},
    {"high_byte_without_t", {"-i", "panel.macs", "-l", "2"}, sites({"2\x80"}), "",
     "corvan: panel.macs:1: haplotype 1 has the byte \\x80, allele code -176, which no allele "
     "has: the codes are the characters from '0' to byte 127\n", 1},
    {"too_large", longArgs({"-m", "99999999999"}), kLongPanel, "",
     "corvan: the value of -m is outside -2147483648 to 2147483647: 99999999999\n", 1},
    {"just_too_large", longArgs({"-n", "2147483648"}), kLongPanel, "",
     "corvan: the value of -n is outside -2147483648 to 2147483647: 2147483648\n", 1},
    {"just_too_small", longArgs({"-l", "-2147483649"}), kLongPanel, "",
     "corvan: the value of -l is outside -2147483648 to 2147483647: -2147483649\n", 1},
    {"negative_haplotypes", {"-s", "-i", "panel.macs", "-t", "3", "-m", "-1", "-n", "3"},
     kSetMaxPanel, "", "corvan: -m must not be negative: -1\n", 1},
    {"negative_alleles", {"-s", "-i", "panel.macs", "-t", "-2", "-m", "5", "-n", "3"},
     kSetMaxPanel, "", "corvan: -t must not be negative: -2\n", 1},
    {"input_missing", {"-s", "-i", "none.macs", "-t", "3", "-m", "5", "-n", "3"}, "", "",
     "corvan: cannot open none.macs: No such file or directory\n", 1},
    {"input_is_directory", {"-i", ".", "-t", "3", "-m", "5", "-n", "5", "-l", "2"}, "", "",
     "corvan: cannot open .: Is a directory\n", 1},
    {"read_error", {"-i", "/proc/self/mem", "-t", "3", "-m", "5", "-n", "5", "-l", "2"}, "", "",
     "corvan: error reading /proc/self/mem: Input/output error\n", 1},

    // Input outside the format: lines already written stay.
    {"code_outside_t", longArgs(), kHeader + sites({"22222", "10011", "00212", "11222", "22170"}),
     kSite2Out, "corvan: panel.macs:7: haplotype 3 has '7', allele code 7, outside 0 to 2 of -t 3\n",
     1},
    {"code_below_zero", longArgs(), sites({"22 22"}), "",
     "corvan: panel.macs:1: haplotype 2 has ' ', allele code -16, outside 0 to 2 of -t 3\n", 1},
    {"high_byte", longArgs(), sites({"2222\xe9"}), "",
     "corvan: panel.macs:1: haplotype 4 has the byte \\xe9, allele code -71, outside 0 to 2 of "
     "-t 3\n",
     1},
    {"no_alleles", longArgs({"-t", "0"}), kLongPanel, "",
     "corvan: panel.macs:3: haplotype 0 has '2', allele code 2, but -t 0 allows no allele codes\n",
     1},
    {"no_alleles_for_the_codes_a_short_first_field_keeps", {"-i", "panel.macs", "-t", "0", "-m", "3", "-l", "1"}, "SITE:\t0\t0.1\t0.5\t\tx\n", "",
     "corvan: panel.macs:1: the haplotype field has 0 characters, so haplotype 0 keeps allele code 0, but -t 0 allows no allele codes\n", 1},
    {"field_too_long", longArgs({"-m", "4"}), kLongPanel, "",
     "corvan: panel.macs:3: the haplotype field has 5 characters, more than the 4 haplotypes of "
     "-m 4\n",
     1},
    {"windows_line_ends", longArgs(), sites(kLongFields, "\r\n"), "",
     "corvan: panel.macs:1: the haplotype field has 6 characters, more than the 5 haplotypes of "
     "-m 5; it ends in a carriage return: the file has Windows line ends (convert it with "
     "dos2unix)\n",
     1},
    {"windows_line_ends_one_more_haplotype", longArgs({"-m", "6"}), sites(kLongFields, "\r\n"), "",
     "corvan: panel.macs:1: haplotype 5 has a carriage return, allele code -35, outside 0 to 2 of "
     "-t 3; the file has Windows line ends (convert it with dos2unix)\n",
     1},
    {"few_fields", longArgs(), sites({"22222", "10011", "00212"}) + "SITE:\t3\t0.4\n", kSite2Out,
     "corvan: panel.macs:4: a site line needs five tab-separated fields, the haplotypes in the "
     "fifth; this one has 3\n",
     1},
    {"four_fields_and_a_tab", longArgs(), "SITE:\t0\t0.1\t0.5\t\n", "",
     "corvan: panel.macs:1: a site line needs five tab-separated fields, the haplotypes in the "
     "fifth; this one has 4\n",
     1},
    {"last_line_without_line_feed", longArgs({"-n", "4"}), kHeader + sites({"22222", "10011", "00212", "11222"}) + "SITE:\t4\t0.5\t0.5\t22110",
     kSite2Out,
     "corvan: warning: the last line of panel.macs (line 7) has no line feed and was not read: is the file complete?\n", 0},
    {"empty_lines_skipped", longArgs(), "\n" + kHeader + "\n" + sites(kLongFields) + "\n",
     kLongOut, "", 0},
    {"more_sites_than_n", longArgs({"-n", "4"}), kLongPanel, kSite2Out,
     "corvan: panel.macs:7: the input holds more than 4 sites\n", 1},
    {"any_site_with_n_zero", {"-s", "-i", "panel.macs", "-t", "3", "-m", "5", "-n", "0"},
     kSetMaxPanel, kBanner, "corvan: panel.macs:1: the input holds more than 0 sites\n", 1},
    {"any_site_with_negative_n", longArgs({"-n", "-1"}), kLongPanel, "",
     "corvan: panel.macs:3: the input holds more than -1 sites\n", 1},
    {"fewer_sites_than_n", longArgs({"-n", "7"}), kLongPanel, kSite2Out + match(2, 4, 2, 3),
     "corvan: warning: panel.macs holds 5 sites, fewer than the 7 of -n: matches that reach the "
     "end of the input were not reported\n",
     0},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state; it ties the rows of kCases to the test below, which runs once for
// each row.
class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, Run) {
    const Case& c = GetParam();
    // Each case runs in a directory of its own, so panel.macs can be named by a relative path and
    // the messages that quote it stay the same from run to run.
    const std::string dir = makeTempDir();
    // An empty panel means that no file is written, not that an empty one is: such cases fail
    // before reading or name another input. The warning about an empty file is tested with
    // /dev/null instead.
    if (!c.panel.empty()) writeFile(dir + "/panel.macs", c.panel);
    // A file named - is present in every case. The case that gives ./- must read it, which shows
    // that only the bare - means standard input.
    writeFile(dir + "/-", kLongPanel);
    const ProgramRun run = runProgram(CORVAN_PATH, c.args, dir, "", c.env);
    // Standard output is checked even in the cases that fail, since the lines written before an
    // error must stay.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The names make it possible to run a single row, for instance with
                             // the filter Table/CommandLine.Run/long_matches.
                             return std::string(info.param.name);
                         });

// Standard output that cannot take the lines: a full disk, a file size
// limit (which sends SIGXFSZ unless it is ignored).
TEST(CommandLineFaults, OutputThatCannotBeWrittenIsAnError) {
    // The program runs through a shell here, because the redirection and the file size limit are
    // the shell's to set up.
    struct OutputFault {
        const char* command;  // run in the directory of panel.macs
        const char* err;
    };
    // The device /dev/full refuses each write for lack of space. In the second command the limit
    // is a single block, so the output must be longer than that for the write to fail. With exec
    // the program takes the shell's place, and the status and messages are its own.
    const OutputFault faults[] = {
        {"exec CORVAN -i panel.macs -l 1 > /dev/full",
         "corvan: error writing output: No space left on device\n"},
        {"ulimit -f 1; exec CORVAN -i panel.macs -l 1 > out",
         "corvan: error writing output: File too large\n"},
    };
    const std::string dir = makeTempDir();
    // The panels above print a few short lines; this example is there to print enough at -l 1 to
    // pass the file size limit.
    writeFile(dir + "/panel.macs", readFile(CORVAN_EXAMPLES "/macs-m20.macs"));
    for (const OutputFault& fault : faults) {
        std::string command = fault.command;
        // The 6 is the length of the placeholder CORVAN. The first one found is replaced, so a
        // command must hold it exactly once; without it, find returns npos and replace throws
        // out_of_range.
        command.replace(command.find("CORVAN"), 6, CORVAN_PATH);
        const ProgramRun run = runShell(command, dir);
        EXPECT_EQ(run.err, fault.err) << fault.command;
        // Status 1 also shows that the program ended by itself: a signal from the file size limit
        // would have ended it differently.
        EXPECT_EQ(run.status, 1) << fault.command;
    }
}

#ifndef CORVAN_SANITIZE
// Address space limits do not mix with the sanitizers' shadow memory.
TEST(CommandLineFaults, OutOfMemoryIsAnError) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", kLongPanel);
    // The limit is in units of 1024 bytes, so 200000 is about 205 million bytes, and 400 million
    // haplotypes exceed it even at one byte each. The arguments are written out in the command
    // because the limit has to be set by the shell that then becomes the program. A -m far above
    // the five characters of the fields would otherwise just bring a warning, so it is the storage
    // that stops this run.
    const ProgramRun run = runShell(std::string("ulimit -v 200000; exec ") + CORVAN_PATH +
                                        " -i panel.macs -t 3 -m 400000000 -n 5 -l 2",
                                    dir);
    // Nothing may be printed before the storage is known to fit.
    EXPECT_EQ(run.out, "");
    // The two sizes are left open, as they depend on the limit and on what the process already
    // uses. regex_match has to cover the whole text up to the line feed, so a second line on
    // standard error would fail the test.
    EXPECT_TRUE(std::regex_match(run.err,
                                 std::regex("corvan: out of memory: the working storage for "
                                            "400000000 haplotypes needs [0-9]+ MB, but only "
                                            "[0-9]+ MB are available\n")))
        << run.err;
    EXPECT_EQ(run.status, 1);
}

// Without a limit on the process, the machine's memory is the bound: a
// working storage larger than it stops before it is touched.
TEST(CommandLineFaults, StorageLargerThanTheMachineIsAnError) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/panel.macs", kLongPanel);
    // The first call takes the largest number that -m accepts, which wins over the -m 5 before it;
    // the second asks for two billion haplotypes in the set-maximal mode. The test counts on a
    // machine with less memory available than either storage needs.
    for (const std::vector<std::string>& args :
         {longArgs({"-m", "2147483647"}),
          std::vector<std::string>{"-s", "-i", "panel.macs", "-m", "2000000000"}}) {
        const ProgramRun run = runProgram(CORVAN_PATH, args, dir);
        // The number of haplotypes is a pattern too, because the two calls name different ones.
        EXPECT_TRUE(std::regex_match(run.err, std::regex("corvan: out of memory: the working "
                                                         "storage for [0-9]+ haplotypes needs "
                                                         "[0-9]+ MB, but only [0-9]+ MB are "
                                                         "available\n")))
            << run.err;
        EXPECT_EQ(run.status, 1);
    }
}

// With -m left out, the first field is read only as far as the storage for
// its haplotypes could fit: an endless one stops there.
TEST(CommandLineFaults, EndlessFirstFieldIsAnError) {
    // printf writes the first four fields, then yes and tr supply zeros without a line feed, so
    // the fifth field never ends. A reader that waited for the end of the line would not come
    // back. The doubled backslashes reach the shell as single ones, for printf and tr to
    // interpret. There is no exec, but the status of a pipeline is that of its last command, which
    // is corvan.
    const ProgramRun run = runShell(
        std::string("ulimit -v 400000; (printf 'SITE:\\t0\\t0.1\\t0.5\\t'; yes 0 | tr -d '\\n') | ") +
            CORVAN_PATH + " -i - -l 2",
        makeTempDir());
    // With -i - the messages call the input standard input, and the 1 after it is the line of the
    // unfinished field. The length at which reading stops depends on the memory available, so it
    // is left open like the sizes.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("corvan: out of memory: standard input:1: the first haplotype field "
                            "is longer than [0-9]+ characters, and the working storage for [0-9]+ "
                            "haplotypes needs [0-9]+ MB, but only [0-9]+ MB are available\n")))
        << run.err;
    EXPECT_EQ(run.status, 1);
}
#endif

}  // namespace
