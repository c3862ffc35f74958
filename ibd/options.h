// The command line of corvan-ibd: one table of its options, from which come
// getopt_long's table, what each option sets and the text of --help.
#ifndef CORVAN_IBD_OPTIONS_H
#define CORVAN_IBD_OPTIONS_H

#include <string>

#include "open_input.h"

namespace corvan {

// The settings as the command line gives them; the texts of the numbers are
// checked where they are used (nullptr: not given).
struct Options {
    InputSettings input;
    std::string samplesFile;
    std::string excludeFile;
    std::string map;
    const char* minCMText = nullptr;
    const char* minBpText = nullptr;
    const char* minSitesText = nullptr;
    const char* threadsText = nullptr;
    const char* compressLevelText = nullptr;
    const char* rangeSitesText = nullptr;
    const char* blockBytesText = nullptr;
    const char* cMPerMbText = nullptr;
    bool setMaximal = false;
    bool tolerant = false;
    const char* minMacText = nullptr;
    const char* minSeedText = nullptr;
    const char* minMarkersText = nullptr;
    const char* maxGapText = nullptr;
    const char* minExtendText = nullptr;
    const char* minOutputText = nullptr;
    bool robust = false;
    const char* smoothText = nullptr;
    const char* smoothSupportText = nullptr;
    const char* switchSupportText = nullptr;
    const char* minPieceText = nullptr;
    const char* minPieceMarkersText = nullptr;
    const char* joinGapText = nullptr;
    std::string output = "-";
    std::string format = "ibd";
    std::string hbd;
    bool sort = false;
    std::string toVcf;
    std::string writeMap;
    std::string log;  // --log: the run log's file; "": none
    bool help = false;
    bool version = false;
};

// A bad command line: the message is printed after the program's name.
struct UsageError {
    std::string message;
};

// The options of argv (whose texts the result points into). Throws
// UsageError for an unknown or ambiguous option (naming the options it could
// be), an option without its argument or with one it takes none of, and
// an argument that is no option: hap-ibd's parameter=value arguments are
// answered with the options that replace them.
Options parseOptions(int argc, char** argv);

// The text of --help.
std::string helpText();

}  // namespace corvan

#endif
