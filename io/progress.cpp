#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace corvan {

namespace {

// The columns of the terminal on standard error; 80 when it does not say.
int terminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string rounded(double value) { return std::to_string(std::llround(value)); }

}  // namespace

bool Progress::wanted() {
    struct stat err {};
    struct stat out {};
    if (isatty(STDERR_FILENO) != 1 || fstat(STDERR_FILENO, &err) != 0) return false;
    const bool outOnSameTerminal =
        fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == err.st_rdev;
    return !outOnSameTerminal;
}

Progress::Progress(bool enabled, const char* program, int totalSites, const char* lineNoun)
    : enabled_(enabled),
      program_(program),
      totalSites_(totalSites),
      lineNoun_(lineNoun),
      begin_(Clock::now()) {}

void Progress::clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

bool Progress::due() {
    const Clock::time_point now = Clock::now();
    if (now - begin_ < std::chrono::seconds(1) || now - drawn_ < std::chrono::milliseconds(500)) {
        return false;
    }
    drawn_ = now;
    return true;
}

// The line stays at least one column short of the width: a terminal may
// wrap as soon as its last column is written, and each wrapped line would
// stay behind as a stale row. Where the whole line does not fit, the
// haplotypes go first, then the rate, then the bytes read.
void Progress::draw(const ProgressCounts& counts) {
    const double seconds = std::chrono::duration<double>(drawn_ - begin_).count();
    const double mb = static_cast<double>(counts.bytes) / 1e6;
    const std::string of = totalSites_ >= 0 ? " of " + std::to_string(totalSites_) : "";
    const std::string head =
        std::string(program_) + ": " + std::to_string(counts.sites) + of + " sites";
    const std::string haplotypes = ", " + std::to_string(counts.haplotypes) + " haplotypes";
    const std::string read = ", " + rounded(mb) + " MB read";
    const std::string rate = " at " + rounded(mb / seconds) + " MB/s";
    const std::string lines = ", " + std::to_string(counts.lines) + " " + lineNoun_;
    const std::string candidates[] = {head + haplotypes + read + rate + lines,
                                      head + read + rate + lines, head + read + lines,
                                      head + lines};
    const std::size_t room = static_cast<std::size_t>(terminalColumns() - 1);
    std::string line = candidates[3];
    for (const std::string& candidate : candidates) {
        if (candidate.size() <= room) {
            line = candidate;
            break;
        }
    }
    line.resize(std::min(line.size(), room));  // narrower than the shortest line
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace corvan
