// The run log of corvan-ibd: one short block at the end of every run that got
// past its command line, for a methods section or a lab notebook. It gives
// the version and command line, the samples, the records read and used per
// chromosome with the map's span there, the segments written (and, for a
// chromosome without any, what could be the cause), the warnings, the time
// and memory taken and how the run ended, as plain lines "key: value" in a
// layout that stays the same from run to run.
#ifndef CORVAN_RUN_LOG_H
#define CORVAN_RUN_LOG_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"
#include "search_settings.h"
#include "site_reader.h"

namespace corvan {

// What the run tells its log as it goes; each part is left out of the block
// while it is not known.
struct RunFacts {
    std::string input;  // what messages call the input; "": not opened
    int samples = 0;    // 0: not read yet
    int haplotypes = 0;
    std::string conversion;  // --to-vcf: what the panel is converted to

    // A search: its settings and outputs, and what it read and wrote.
    bool searched = false;
    SearchSettings settings;  // its map is not used
    std::string map;          // the path of --map; "": none
    std::string output;       // what messages call the outputs
    std::string hbd;          // "": left out
    SearchSummary summary;

    std::vector<std::string> warnings;
    std::string error;  // the message that ended the run
};

class RunLog {
public:
    // The clock starts; argv is the command line, for the block.
    RunLog(int argc, char** argv);

    // From here on the run ends with its block: on standard error when that
    // is a terminal, and in the file at path when one is given (written
    // under a temporary name and renamed at the end, whether the run
    // succeeds or fails). Throws InputError when the file cannot be made.
    void start(const std::string& path);
    RunFacts& facts() { return facts_; }
    // Writes the block of a run that ends with status, once started, and
    // returns the status. Throws OutputError, and InputError when the file
    // cannot be given its name.
    int finish(int status);

private:
    std::string block(int status) const;

    std::string command_;
    std::chrono::steady_clock::time_point begin_;
    bool started_ = false;
    std::unique_ptr<OutputFile> file_;
    RunFacts facts_;
};

}  // namespace corvan

#endif
