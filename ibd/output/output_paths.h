// The check that no output of a run is one of its inputs or another of its
// outputs: opening an output truncates it, and a run that wrote over its
// own input would read its own output and, when it failed, remove the
// input.
#ifndef CORVAN_OUTPUT_PATHS_H
#define CORVAN_OUTPUT_PATHS_H

#include <string>
#include <vector>

namespace corvan {

// A file named on the command line: the option that names it ("-i"), what
// messages call it ("the input"; for an output, unused) and its path.
struct NamedPath {
    const char* option;
    const char* role;
    std::string path;
};

// The message about the first output that is an input or an earlier
// output ("-o victim.vcf.gz is the input (-i): choose another output
// name"), or "" when there is none. Paths are the same file by device and
// inode when it exists, or the same path once its directory is resolved
// when it does not yet. "-" (standard input or output), empty paths and
// files that are no regular files (/dev/null, a pipe) take part in no
// clash.
std::string outputClash(const std::vector<NamedPath>& inputs,
                        const std::vector<NamedPath>& outputs);

}  // namespace corvan

#endif
