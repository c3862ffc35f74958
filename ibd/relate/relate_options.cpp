#include "relate_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace corvan {

namespace {

using Setter = void (*)(RelateOptions& options, const char* argument);

// One row of the option table: how getopt_long takes the option, how --help
// shows it and what it sets.
struct Option {
    const char* name;      // the long name, without "--"
    char letter;           // the short name; 0: none
    const char* argument;  // as --help names it; nullptr: the option takes none
    const char* help;      // its lines in --help, without their indent
    Setter set;
};

const char kSummary[] =
    "usage: corvan-relate --map FILE [options] SEGMENTS...\n"
    "Reads shared segments in hap-ibd's .ibd layout (sample1 hap1 sample2 hap2\n"
    "chrom start end cM; plain or gzip; - is standard input) and writes, per pair\n"
    "of samples that share any, the cM shared on one haplotype (IBD1) and on both\n"
    "(IBD2), the kinship they imply and the degree of relationship.\n"
    "\n";

// clang-format off
const Option kOptions[] = {
    {"map", 0, "[CHROM=]FILE",
     "genetic map, plain or gzip, in a layout that\n"
     "corvan-ibd reads: once for all chromosomes or once\n"
     "per chromosome; a map without a chromosome column\n"
     "needs CHROM= (required)",
     [](RelateOptions& o, const char* a) { o.maps.push_back(a); }},
    {"chromosomes", 0, "LIST",
     "the chromosomes of the genome, separated by commas;\n"
     "their maps' lengths add up to the genome length G\n"
     "(default: every chromosome of the maps)",
     [](RelateOptions& o, const char* a) { o.chromosomesText = a; }},
    {"min-total-cm", 0, "X",
     "write only the pairs that share at least X cM in\n"
     "all (default 0)",
     [](RelateOptions& o, const char* a) { o.minTotalCMText = a; }},
    {"output", 'o', "FILE",
     "the table of pairs; a name ending in .gz is written\n"
     "as BGZF (default: standard output)",
     [](RelateOptions& o, const char* a) { o.output = a; }},
    {"pieces", 0, "FILE",
     "also write each pair's stretches of IBD1 and IBD2,\n"
     "for every pair that shares a segment",
     [](RelateOptions& o, const char* a) { o.pieces = a; }},
    {"genome-out", 0, "FILE", "also write the genome length G and its chromosomes",
     [](RelateOptions& o, const char* a) { o.genomeOutput = a; }},
    {"help", 'h', nullptr, "this text", [](RelateOptions& o, const char*) { o.help = true; }},
    {"version", 0, nullptr, "the version", [](RelateOptions& o, const char*) { o.version = true; }},
};
// clang-format on

// getopt_long returns kFirstCode + i for the long name of kOptions[i], and
// a short name's letter.
constexpr int kFirstCode = 256;

const Option& optionOf(int code) {
    if (code >= kFirstCode) return kOptions[code - kFirstCode];
    return *std::find_if(std::begin(kOptions), std::end(kOptions),
                         [&](const Option& o) { return o.letter == code; });
}

std::string optionName(int code) {
    const Option& o = optionOf(code);
    return code >= kFirstCode ? std::string("--") + o.name : std::string{'-', o.letter};
}

// getopt_long's '?' for the argument arg: an unknown short option (code is
// its letter), a long option given an argument it takes none of (code is
// the option's), or a long name that is unknown or the start of several
// (code is 0).
std::string badOptionMessage(int code, const char* arg) {
    if (code >= kFirstCode) return "option " + optionName(code) + " takes no argument";
    if (code != 0) return std::string("unknown option -") + static_cast<char>(code) + "; see --help";
    const char* equals = std::strchr(arg, '=');
    const std::string written(arg, equals ? equals : arg + std::strlen(arg));
    std::string meant;
    int count = 0;
    for (const Option& o : kOptions) {
        if (std::strncmp(o.name, written.c_str() + 2, written.size() - 2) == 0) {
            meant += (count++ ? ", --" : "--") + std::string(o.name);
        }
    }
    if (count < 2) return "unknown option " + written + "; see --help";
    return "option '" + written + "' is ambiguous: " + meant;
}

constexpr std::size_t kHelpColumn = 28;

std::string helpLines(const Option& o) {
    std::string text =
        o.letter ? std::string("  -") + o.letter + ", --" : std::string(6, ' ') + "--";
    text += o.name;
    if (o.argument) text += std::string(" ") + o.argument;
    text.resize(std::max(text.size() + 2, kHelpColumn), ' ');
    for (const char* c = o.help; *c; ++c) {
        text += *c;
        if (*c == '\n') text.append(kHelpColumn, ' ');
    }
    return text + "\n";
}

}  // namespace

RelateOptions parseRelateOptions(int argc, char** argv) {
    std::vector<option> table;
    std::string letters = ":";
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const Option& o = kOptions[i];
        table.push_back({o.name, o.argument ? required_argument : no_argument, nullptr,
                         kFirstCode + static_cast<int>(i)});
        if (o.letter) letters += o.argument ? std::string{o.letter, ':'} : std::string{o.letter};
    }
    table.push_back({nullptr, 0, nullptr, 0});
    RelateOptions options;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr)) != -1) {
        if (c == ':') throw RelateUsageError{"option " + optionName(optopt) + " needs an argument; see --help"};
        if (c == '?') throw RelateUsageError{badOptionMessage(optopt, argv[optind - 1])};
        optionOf(c).set(options, optarg);
    }
    options.inputs.assign(argv + optind, argv + argc);
    return options;
}

std::string relateHelpText() {
    std::string text = kSummary;
    for (const Option& o : kOptions) text += helpLines(o);
    return text;
}

}  // namespace corvan
