// The command line of corvan-relate: one table of its options, from which
// come getopt_long's table, what each option sets and the text of --help.
#ifndef CORVAN_RELATE_OPTIONS_H
#define CORVAN_RELATE_OPTIONS_H

#include <string>
#include <vector>

namespace corvan {

struct RelateOptions {
    std::vector<std::string> inputs;  // the segment files; "-" is standard input
    std::vector<std::string> maps;    // each FILE or CHROM=FILE
    const char* chromosomesText = nullptr;
    const char* minTotalCMText = nullptr;
    std::string output = "-";
    std::string pieces;
    std::string genomeOutput;
    bool help = false;
    bool version = false;
};

// A bad command line: the message is printed after the program's name.
struct RelateUsageError {
    std::string message;
};

// The options and input files of argv (whose texts the result points into).
// Throws RelateUsageError for an unknown or ambiguous option and an option
// without its argument or with one it takes none of.
RelateOptions parseRelateOptions(int argc, char** argv);

// The text of --help.
std::string relateHelpText();

}  // namespace corvan

#endif
