// Runs a built program as a user would, and collects what it wrote.
#ifndef CORVAN_TESTS_RUN_PROGRAM_H
#define CORVAN_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvan::testing {

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
    long peakKB = 0;  // peak resident set size of the program (of the shell for runShell)
};

// A fresh empty directory under the test temporary directory, removed with
// everything in it when the test program ends.
std::string makeTempDir();

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// Runs program with args in directory dir, with standard input from
// /dev/null and the variables of env ("NAME=value") added to the
// environment. Standard output goes to stdoutPath when one is given (and is
// then not collected).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& stdoutPath = "",
                      const std::vector<std::string>& env = {});

// Runs a shell command line in dir, collecting both outputs.
ProgramRun runShell(const std::string& command, const std::string& dir);

// Runs a shell command line in dir on a pseudo-terminal of the given width,
// its standard output and error both, and returns in out what the terminal
// was sent; status 127 when there is no script command to make one.
ProgramRun onTerminal(const std::string& command, const std::string& dir, int columns);

// The progress lines drawn on a terminal: each text from a carriage return
// to the erasure of the rest of the row.
std::vector<std::string> progressLines(const std::string& shown);

// The arguments args followed by more.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more);

// Whether the run ended with status 0, wrote nothing to standard error and
// wrote out to standard output; what it did instead, when not.
::testing::AssertionResult ranCleanly(const ProgramRun& run, const std::string& out);

}  // namespace corvan::testing

// A run that succeeded quietly with the output given; further text may
// follow with <<, as after any EXPECT_.
#define EXPECT_CLEAN(run, out) EXPECT_TRUE(::corvan::testing::ranCleanly(run, out))

#endif
