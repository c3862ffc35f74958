/*
 * Turns the command line into an Options value and writes the --help text, both from the one table
 * kOptions. parseOptions derives getopt_long's long and short names from that table, maps each
 * code that comes back to its row and lets the row's setter store the argument. Whatever
 * getopt_long rejects, and whatever is left after the options, becomes the message of a thrown
 * UsageError. Number texts are stored here without being parsed. helpText walks the same rows in
 * order, so an added row reaches the parser and the help together, and the order of rows is the
 * order of the help.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "thread_plan.h"

namespace corvan {

namespace {

using Setter = void (*)(Options& options, const char* argument);

// One row of the option table: how getopt_long takes the option, how --help
// shows it and what it sets. A row without a name heads the rows after it
// in --help.
struct Option {
    // The pointer also tells the two kinds of row apart: the loops here that need an option test
    // it before they use the other fields, since a heading has nullptr here.
    const char* name;      // the long name, without "--"
    char letter;           // the short name; 0: none
    // Besides being shown, this decides whether getopt_long demands an argument, so a row that
    // gives one must have a setter that reads it.
    const char* argument;  // as --help names it; nullptr: the option takes none
    // Lines are split by hand with \n and the last one has none, because helpLines adds both the
    // indent after each \n and the final line end.
    std::string help;      // its lines in --help, without their indent
    // A lambda without captures, as it must convert to a plain function pointer. It receives
    // nullptr when the option takes no argument. Headings have no setter, which holds up because
    // no code from getopt_long leads to a heading.
    Setter set;
};

// A heading of --help over the options after it; "" is a blank line only.
Option heading(const char* text) { return {nullptr, 0, nullptr, text, nullptr}; }

const char kSummary[] =
    "usage: corvan-ibd -i FILE [options]\n"
    "Finds the segments that haplotypes share in a phased panel: every maximal run of\n"
    "records at which two haplotypes carry the same allele and that meets every\n"
    "threshold given. Multi-allelic records are used as they are.\n";

// clang-format off
const Option kOptions[] = {
    heading("Input"),
    {"input", 'i', "FILE",
     "phased VCF, bgzipped VCF or BCF, or MaCS text (plain or\n"
     "gzip), told by its content; - reads standard input",
     [](Options& o, const char* a) { o.input.path = a; }},
    {"chrom", 0, "NAME", "chromosome of MaCS input (default 1)",
     [](Options& o, const char* a) { o.input.macsChrom = a; }},
    {"region", 0, "CHROM[:BEG-END]",
     "only the records that start in this region (needs\n"
     "the file's .csi or .tbi index; default: all)",
     [](Options& o, const char* a) { o.input.vcf.region = a; }},
    {"samples", 0, "FILE", "keep only the samples named in FILE, one per line",
     [](Options& o, const char* a) { o.samplesFile = a; }},
    {"exclude-samples", 0, "FILE",
     "leave out the samples named in FILE; names the file\n"
     "lacks are a warning that counts them",
     [](Options& o, const char* a) { o.excludeFile = a; }},
    {"strict-samples", 0, nullptr, "make those names an error",
     [](Options& o, const char*) { o.input.vcf.strictSamples = true; }},
    {"missing-as-ref", 0, nullptr,
     "read a missing allele as the reference allele, with a\n"
     "warning that counts them (default: an error)",
     [](Options& o, const char*) { o.input.vcf.missingAsRef = true; }},

    heading("Map and thresholds"),
    {"map", 0, "FILE",
     "genetic map, plain or gzip, in one of three layouts:\n"
     "PLINK: chrom id cM bp, without a header\n"
     "HapMap: a header line, then chrom bp rate cM\n"
     "one chromosome: a header line, then bp rate cM\n"
     "(default: none; lengths in cM then assume 1 cM per Mb)",
     [](Options& o, const char* a) { o.map = a; }},
    {"min-cm", 0, "X", "minimum length in cM (default 2 with --map; needs --map)",
     [](Options& o, const char* a) { o.minCMText = a; }},
    {"min-bp", 0, "N",
     "minimum length in base pairs, end - start + 1 (default:\n"
     "none)",
     [](Options& o, const char* a) { o.minBpText = a; }},
    {"min-sites", 0, "N",
     "minimum length in records (default: none)\n"
     "without --map, --min-bp or --min-sites is needed",
     [](Options& o, const char* a) { o.minSitesText = a; }},

    heading("Mode and output"),
    {"set-maximal", 0, nullptr,
     "each haplotype's set-maximal matches instead of all\n"
     "segments (default: all segments)",
     [](Options& o, const char*) { o.setMaximal = true; }},
    {"tolerant", 0, nullptr,
     "segments that survive genotyping and phasing errors:\n"
     "exact seeds on the markers, extended across short gaps\n"
     "of mismatches (default: exact segments); lengths in cM,\n"
     "site indices count the markers",
     [](Options& o, const char*) { o.tolerant = true; }},
    {"min-mac", 0, "N",
     "--tolerant, --robust: markers are the records whose\n"
     "second most frequent allele has at least N copies\n"
     "(default 2)",
     [](Options& o, const char* a) { o.minMacText = a; }},
    {"min-seed", 0, "X",
     "--tolerant: a seed is an exact run of at least X cM\n"
     "(default 2) ...",
     [](Options& o, const char* a) { o.minSeedText = a; }},
    {"min-markers", 0, "N", "... and N markers (default 100)",
     [](Options& o, const char* a) { o.minMarkersText = a; }},
    {"max-gap", 0, "N",
     "--tolerant: an extension crosses mismatches within N bp\n"
     "of the first one; -1: no extension (default 1000)",
     [](Options& o, const char* a) { o.maxGapText = a; }},
    {"min-extend", 0, "X",
     "--tolerant: the run past the gap's last mismatch joins\n"
     "when it has at least X cM (above 0, at most min-seed;\n"
     "default min(1, min-seed)) and floor(X / min-seed * N)\n"
     "markers",
     [](Options& o, const char* a) { o.minExtendText = a; }},
    {"min-output", 0, "X",
     "--tolerant: write the extended segments of at least X cM\n"
     "(default 2)",
     [](Options& o, const char* a) { o.minOutputText = a; }},
    {"robust", 0, nullptr,
     "segments that survive genotyping errors and phase\n"
     "switches: the markers (as --min-mac gives them) smoothed\n"
     "and their phase repaired, exact pieces on them joined\n"
     "across gaps (default: exact segments); the thresholds\n"
     "apply to the joined segments, site indices count the\n"
     "markers",
     [](Options& o, const char*) { o.robust = true; }},
    {"smooth", 0, "N",
     "--robust: the neighbours of a haplotype in the sorted\n"
     "order agree with it at the N markers on each side of a\n"
     "marker (1 to 64; 0: no smoothing, no repair; default 20)",
     [](Options& o, const char* a) { o.smoothText = a; }},
    {"smooth-support", 0, "N",
     "--robust: an allele that N neighbours or more contradict,\n"
     "all with one other allele, is read as theirs (0: none;\n"
     "default 2)",
     [](Options& o, const char* a) { o.smoothSupportText = a; }},
    {"switch-support", 0, "N",
     "--robust: a phase switch is repaired where N neighbours\n"
     "or more of a sample's haplotypes go on with its other\n"
     "one, and none with its own (0: none; default 2)",
     [](Options& o, const char* a) { o.switchSupportText = a; }},
    {"min-piece", 0, "X",
     "--robust: the pieces joined are exact runs of at least X\n"
     "cM (default 1) ...",
     [](Options& o, const char* a) { o.minPieceText = a; }},
    {"min-piece-markers", 0, "N", "... and N markers (default 20)",
     [](Options& o, const char* a) { o.minPieceMarkersText = a; }},
    {"join-gap", 0, "N",
     "--robust: pieces of a pair join across mismatches that\n"
     "lie within N bp of the first one; -1: they do not\n"
     "(default 500000)",
     [](Options& o, const char* a) { o.joinGapText = a; }},
    {"output", 'o', "FILE",
     "output file; a name ending in .gz is written as BGZF\n"
     "(default: standard output)",
     [](Options& o, const char* a) { o.output = a; }},
    {"compress-level", 0, "N",
     "BGZF output's level: 0 stores, 1 is the fastest, 9 the\n"
     "smallest (default 1)",
     [](Options& o, const char* a) { o.compressLevelText = a; }},
    {"format", 0, "LAYOUT",
     "ibd: sample1 hap1 sample2 hap2 chrom start end cM\n"
     "table: the same with a header line and start_site\n"
     "end_site sites start_cM end_cM; match: MATCH A B S E\n"
     "in haplotype and record indices (default ibd)",
     [](Options& o, const char* a) { o.format = a; }},
    {"hbd", 0, "FILE",
     "write the segments between the two haplotypes of one\n"
     "sample here, in the same layout (default: left out)",
     [](Options& o, const char* a) { o.hbd = a; }},
    {"log", 0, "FILE",
     "write the run log here as well (default: only on\n"
     "standard error, when that is a terminal)",
     [](Options& o, const char* a) { o.log = a; }},
    {"sort", 0, nullptr,
     "lines sorted by start within each chromosome, which\n"
     "tabix -s5 -b6 -e7 indexes; holds each chromosome's\n"
     "lines in memory (default: in the order found)",
     [](Options& o, const char*) { o.sort = true; }},
    {"threads", 0, "N", threadsHelp(),
     [](Options& o, const char* a) { o.threadsText = a; }},
    {"range-sites", 0, "N",
     "records per range of the threaded sweep, and at most per\n"
     "batch of markers of the staged one (default: about 2 MB\n"
     "of genotypes, from 64 to 256 records)",
     [](Options& o, const char* a) { o.rangeSitesText = a; }},
    {"block-bytes", 0, "N",
     "bytes of VCF text per block parsed on the threads; a\n"
     "line may run over several blocks (default 1048576)",
     [](Options& o, const char* a) { o.blockBytesText = a; }},

    heading("Conversion"),
    {"to-vcf", 0, "FILE",
     "write the MaCS input as phased VCF (.vcf), bgzipped VCF\n"
     "(.vcf.gz) or BCF (.bcf), then stop",
     [](Options& o, const char* a) { o.toVcf = a; }},
    {"write-map", 0, "FILE", "with --to-vcf: also write a uniform PLINK map",
     [](Options& o, const char* a) { o.writeMap = a; }},
    {"cm-per-mb", 0, "X", "the rate of that map (default 1)",
     [](Options& o, const char* a) { o.cMPerMbText = a; }},

    heading(""),
    {"help", 'h', nullptr, "this text", [](Options& o, const char*) { o.help = true; }},
    {"version", 0, nullptr, "the version", [](Options& o, const char*) { o.version = true; }},
};
// clang-format on

// getopt_long returns kFirstCode + i for the long name of kOptions[i], and
// a short name's letter.
constexpr int kFirstCode = 256;

// Each named row becomes one entry. The entries point at the names in kOptions, which last for the
// whole run, so the table can be returned by value.
std::vector<option> getoptTable() {
    std::vector<option> table;
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const Option& o = kOptions[i];
        if (o.name) {
            // The code comes from the row's index in kOptions, not from its place in this table,
            // because headings are skipped here: "input" is row 1 behind its heading, so it gets
            // 257 although it is entry 0. The nullptr flag makes getopt_long return that code
            // instead of storing it. Distinct codes also keep two names with a common start from
            // passing as the same option.
            table.push_back({o.name, o.argument ? required_argument : no_argument, nullptr,
                             kFirstCode + static_cast<int>(i)});
        }
    }
    // getopt_long is given no count and stops at an entry of zeros, so this one has to come last.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// The short names, led by ':' so that a missing argument is told apart.
std::string getoptLetters() {
    std::string letters = ":";
    for (const Option& o : kOptions) {
        // The braces build a string from the listed characters; with parentheses the two-character
        // form would mean a repeat count and a fill character. With the present rows the result is
        // ":i:o:h".
        if (o.letter) letters += o.argument ? std::string{o.letter, ':'} : std::string{o.letter};
    }
    return letters;
}

// The row of a value that getopt_long returned for an option.
const Option& optionOf(int code) {
    // Codes from 256 up cannot collide with a letter, which fits in a char, so the comparison
    // alone tells a long name from a short one.
    if (code >= kFirstCode) return kOptions[code - kFirstCode];
    // The result is dereferenced without a test for the end, so code must be the letter of some
    // row. That holds for what getopt_long accepts, since its letters come from these rows; ':'
    // and '?' have to be handled before this is called.
    return *std::find_if(std::begin(kOptions), std::end(kOptions),
                         [&](const Option& o) { return o.name && o.letter == code; });
}

// getopt_long's ':' for the option of code, named in full.
std::string missingArgumentMessage(int code) {
    const Option& o = optionOf(code);
    // The long form is named from the row, so an abbreviation such as --min-si is reported as
    // --min-sites.
    const std::string name =
        code >= kFirstCode ? std::string("--") + o.name : std::string{'-', o.letter};
    return "option " + name + " needs an argument; see --help";
}

// getopt_long's '?' for the argument arg: an unknown short option (code is
// its letter), a long option given an argument it takes none of (code is
// the option's), or a long name that is unknown or the start of several
// (code is 0).
std::string badOptionMessage(int code, const char* arg) {
    const char* equals = std::strchr(arg, '=');
    if (code >= kFirstCode) {
        // For --sort=yes this gives: option --sort takes no argument, not 'yes'.
        return std::string("option --") + optionOf(code).name + " takes no argument, not '" +
               (equals ? equals + 1 : "") + "'";
    }
    if (code != 0) {
        return std::string("unknown option -") + static_cast<char>(code) + "; see --help";
    }
    // The name as typed, with its dashes but without "=value", so that --min-s=3 is compared as
    // --min-s.
    const std::string written(arg, equals ? equals : arg + std::strlen(arg));
    std::vector<std::string> meant;
    for (const Option& o : kOptions) {
        // Skips the two dashes and compares only as many characters as were typed. For --min-s
        // this collects --min-sites and --min-seed, in table order.
        if (o.name && std::strncmp(o.name, written.c_str() + 2, written.size() - 2) == 0) {
            meant.push_back(std::string("--") + o.name);
        }
    }
    // A start that fits just one option is accepted by getopt_long as that option, so fewer than
    // two matches here means that the name is unknown. The message then shows the argument whole,
    // with any "=value".
    if (meant.size() < 2) return std::string("unknown option ") + arg + "; see --help";
    std::string message = "option '" + written + "' is ambiguous: " + meant[0];
    for (std::size_t i = 1; i < meant.size(); ++i) message += ", " + meant[i];
    return message;
}

// A parameter of hap-ibd, given as name=value, and the corvan-ibd options
// that do what it does there.
struct HapIbdParameter {
    const char* name;
    // A text may hold several '@': out=res becomes -o res.ibd.gz --hbd res.hbd.gz.
    const char* options;    // '@' stands for the value
    bool tolerant = false;  // a setting of the seeds and extensions, which need --tolerant
};

const HapIbdParameter kHapIbdParameters[] = {
    {"gt", "-i @"},
    {"map", "--map @"},
    {"out", "-o @.ibd.gz --hbd @.hbd.gz"},  // out= starts the names of hap-ibd's outputs
    {"excludesamples", "--exclude-samples @"},
    {"nthreads", "--threads @"},
    {"min-seed", "--min-seed @", true},
    {"min-markers", "--min-markers @", true},
    {"max-gap", "--max-gap @", true},
    {"min-extend", "--min-extend @", true},
    {"min-output", "--min-output @", true},
    {"min-mac", "--min-mac @", true},
};

// hap-ibd's parameter of this name, or nullptr.
const HapIbdParameter* hapIbdParameterOf(const std::string& name) {
    for (const HapIbdParameter& p : kHapIbdParameters) {
        // The whole name must match, with the same case; unlike long options, these names cannot
        // be shortened.
        if (name == p.name) return &p;
    }
    return nullptr;
}

// The options of a hap-ibd parameter with its value in place of each '@'.
std::string withValue(const char* options, const std::string& value) {
    std::string text;
    // Only the template is scanned, so an '@' inside the value is kept as it is.
    for (const char* c = options; *c; ++c) text += *c == '@' ? value : std::string(1, *c);
    return text;
}

// corvan-ibd takes no argument after its options; hap-ibd's arguments are
// answered with the options that replace them, all together, with
// --tolerant before the first setting of the seeds and extensions.
std::string strayArgumentsMessage(int count, char** args) {
    std::string given;
    std::string replacement;
    bool tolerant = false;
    for (int i = 0; i < count; ++i) {
        const std::string arg = args[i];
        // Without '=' find returns npos, which the minimum turns into the length, so the whole
        // argument counts as the name. Only the first '=' splits: map=a=b has the value a=b.
        const std::size_t equals = std::min(arg.find('='), arg.size());
        // substr throws when it starts past the end, which equals + 1 would do for an argument
        // without '='. The clamp yields an empty value instead, the same as for "gt=".
        const std::string value = arg.substr(std::min(equals + 1, arg.size()));
        const HapIbdParameter* p =
            value.empty() ? nullptr : hapIbdParameterOf(arg.substr(0, equals));
        // One argument that is not a known name with a value drops the answer gathered so far, and
        // that argument alone is reported.
        if (!p) return "unexpected argument '" + arg + "': give the input with -i; see --help";
        // Must come before the flag is updated below, or --tolerant would not be added. For
        // gt=a.vcf min-seed=3 max-gap=500 the replacement is -i a.vcf --tolerant --min-seed 3
        // --max-gap 500.
        if (p->tolerant && !tolerant) replacement += " --tolerant";
        tolerant = tolerant || p->tolerant;
        given += (i ? " " : "") + arg;
        replacement += " " + withValue(p->options, value);
    }
    // No space after "use", as each piece of the replacement starts with one.
    return "'" + given + "' is hap-ibd's form: use" + replacement;
}

constexpr std::size_t kHelpColumn = 28;

// An option's lines of --help: its names, then its help from kHelpColumn
// (or two spaces after names that reach further), continued there.
std::string helpLines(const Option& o) {
    // Both forms are 8 characters wide, so the long names line up whether or not there is a short
    // one.
    std::string text =
        o.letter ? std::string("  -") + o.letter + ", --" : std::string(6, ' ') + "--";
    text += o.name;
    if (o.argument) text += std::string(" ") + o.argument;
    // The names of --input take 18 characters and are padded to 28. Those of --region take 30, so
    // its help starts at 32 while its further lines still start at 28.
    text.resize(std::max(text.size() + 2, kHelpColumn), ' ');
    for (const char c : o.help) {
        text += c;
        if (c == '\n') text.append(kHelpColumn, ' ');
    }
    return text + "\n";
}

}  // namespace

// The result keeps pointers into argv for the number texts, so argv must outlive it. getopt_long
// holds its place in global variables that are not reset here, so this is meant to run once, on
// one thread.
Options parseOptions(int argc, char** argv) {
    const std::vector<option> table = getoptTable();
    const std::string letters = getoptLetters();
    Options options;
    // Silences getopt_long's own messages on standard error; the caller gets the text through
    // UsageError instead.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr)) != -1) {
        // This and the next test must precede optionOf, which has no row for either character. In
        // both cases optopt holds the code of the option concerned, or 0 for an unknown or
        // ambiguous long name.
        if (c == ':') throw UsageError{missingArgumentMessage(optopt)};
        if (c == '?') throw UsageError{badOptionMessage(optopt, argv[optind - 1])};
        // Setters assign, so the last of a repeated option wins. --help and --version only set a
        // flag and parsing goes on, so a bad option after them still throws.
        optionOf(c).set(options, optarg);
    }
    // GNU getopt_long moves arguments that are not options behind the options as it goes, so by
    // now they stand together from optind on.
    if (optind < argc) throw UsageError{strayArgumentsMessage(argc - optind, argv + optind)};
    return options;
}

std::string helpText() {
    std::string text = kSummary;
    for (const Option& o : kOptions) {
        if (o.name) {
            text += helpLines(o);
        } else {
            // A heading gets a blank line before it and a line end after it; an empty one leaves
            // just the blank line, which sets --help and --version apart.
            text += "\n" + o.help + (o.help.empty() ? "" : "\n");
        }
    }
    return text;
}

}  // namespace corvan
