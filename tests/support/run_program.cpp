/*
 * Starts programs in a child process, waits for them and returns their output, exit status and
 * peak memory, with helpers for the files and directories such runs need. Shell and terminal runs
 * are built on runProgram, which passes output through files in the run's directory. Temporary
 * directories are recorded in one static object, whose destructor deletes them when the test
 * program exits normally.
 */
#include "run_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace corvan::testing {

namespace {

// The directories a test program made, removed when it ends, so that runs
// of the suite leave nothing behind.
class MadeDirectories {
public:
    ~MadeDirectories() {
        for (const std::string& dir : dirs_) {
            std::error_code ignored;
            // The overload with an error code reports a failed removal without throwing, which in
            // a destructor would end the process.
            std::filesystem::remove_all(dir, ignored);
        }
    }
    void add(const std::string& dir) { dirs_.push_back(dir); }

private:
    std::vector<std::string> dirs_;
};

MadeDirectories& madeDirectories() {
    static MadeDirectories dirs;
    return dirs;
}

}  // namespace

std::string makeTempDir() {
    std::string pattern = ::testing::TempDir() + "corvan-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    madeDirectories().add(pattern);
    return pattern;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    // A file that cannot be opened reads as empty text; nothing is thrown.
    return content.str();
}

namespace {

void redirect(int fd, const std::string& path, int flags) {
    const int opened = open(path.c_str(), flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
    close(opened);
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& stdoutPath,
                      const std::vector<std::string>& env) {
    // Files rather than pipes, because nothing is read until the child has ended: a full pipe
    // would leave the child blocked and the parent waiting. Each run in the same dir overwrites
    // them.
    const std::string outPath = dir + "/.stdout";
    const std::string errPath = dir + "/.stderr";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // From here on relative paths start from dir, including program and stdoutPath. dir itself
        // should be absolute, since errPath is opened after this change but read by the parent
        // without it.
        if (chdir(dir.c_str()) != 0) _exit(126);
        redirect(0, "/dev/null", O_RDONLY);
        redirect(1, stdoutPath.empty() ? outPath : stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(2, errPath, O_WRONLY | O_CREAT | O_TRUNC);
        // putenv keeps the pointer instead of copying; the strings of env live until execv, which
        // hands the environment on.
        for (const std::string& variable : env) putenv(const_cast<char*>(variable.c_str()));
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips static destructors, and exit would run the
        // child's copy of MadeDirectories and delete directories the parent still uses.
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, where getrusage would mix in earlier ones.
    wait4(pid, &wstatus, 0, &usage);
    ProgramRun run;
    // A program ended by signal 11 gives 139.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.peakKB = usage.ru_maxrss;
    if (stdoutPath.empty()) run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

ProgramRun runShell(const std::string& command, const std::string& dir) {
    return runProgram("/bin/sh", {"-c", command}, dir);
}

ProgramRun onTerminal(const std::string& command, const std::string& dir, int columns) {
    // Keeping the command in a file spares it a second level of quoting inside script's own
    // argument.
    writeFile(dir + "/run.sh", "stty cols " + std::to_string(columns) + "\n" + command + "\n");
    // script gives the command a pseudo-terminal and copies what it shows.
    return runShell("script -qec 'sh run.sh' /dev/null", dir);
}

std::vector<std::string> progressLines(const std::string& shown) {
    std::vector<std::string> lines;
    for (std::size_t start = shown.find('\r'); start != std::string::npos;
         start = shown.find('\r', start + 1)) {
        const std::size_t end = shown.find("\033[K", start);
        // Drops rows that were only erased. In "\r50%\033[K\r\033[K" the first return is at 0 and
        // its erasure at 4, giving 50%; the second pair is at 7 and 8, with nothing between.
        if (end != std::string::npos && end > start + 1) {
            lines.push_back(shown.substr(start + 1, end - start - 1));
        }
    }
    return lines;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

::testing::AssertionResult ranCleanly(const ProgramRun& run, const std::string& out) {
    if (run.status == 0 && run.err.empty() && run.out == out) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "status " << run.status << ", standard error:\n" << run.err;
    if (run.out != out) failure << "standard output:\n" << run.out << "expected:\n" << out;
    return failure;
}

}  // namespace corvan::testing
