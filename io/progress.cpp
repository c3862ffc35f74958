#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Bytes in MB with one decimal.
std::string megabytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// A rate of bytes per second: in MB/s with one decimal, below 1 MB/s in
// kB/s, so that a slow input does not show as 0.
std::string rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0f kB/s", bytesPerSecond / 1e3);
    }
    return text;
}

// Whether the file at path ("-": standard output) is the terminal whose
// device is terminal.
bool isTerminal(const std::string& path, dev_t terminal) {
    struct stat status {};
    const int got = path == "-" ? fstat(STDOUT_FILENO, &status) : stat(path.c_str(), &status);
    return got == 0 && S_ISCHR(status.st_mode) && status.st_rdev == terminal;
}

}  // namespace

bool Progress::wanted(const std::vector<std::string>& outputs) {
    struct stat err {};
    if (isatty(STDERR_FILENO) != 1 || fstat(STDERR_FILENO, &err) != 0) return false;
    return std::none_of(outputs.begin(), outputs.end(),
                        [&](const std::string& path) { return isTerminal(path, err.st_rdev); });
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
// stay behind as a stale row.
std::string Progress::line(const ProgressCounts& counts, double seconds, int columns) const {
    const std::string place =
        counts.chrom.empty() ? "" : counts.chrom + ":" + std::to_string(counts.position) + ", ";
    const std::string of = totalSites_ >= 0 ? " of " + std::to_string(totalSites_) : "";
    const std::string head =
        std::string(program_) + ": " + place + std::to_string(counts.sites) + of + " sites";
    const std::string haplotypes = ", " + std::to_string(counts.haplotypes) + " haplotypes";
    const std::string share =
        inputBytes_ > 0 ? std::to_string(std::min(100LL, counts.bytes * 100 / inputBytes_)) +
                              "% of " + megabytes(inputBytes_)
                        : megabytes(counts.bytes);
    const std::string read = ", " + share + " read";
    const std::string speed = " at " + rate(static_cast<double>(counts.bytes) / seconds);
    const std::string lines = ", " + std::to_string(counts.lines) + " " + lineNoun_;
    const std::string candidates[] = {head + haplotypes + read + speed + lines,
                                      head + read + speed + lines, head + read + lines,
                                      head + lines};
    const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 0));
    for (const std::string& candidate : candidates) {
        if (candidate.size() <= room) return candidate;
    }
    return candidates[3].substr(0, room);  // narrower than the shortest line
}

void Progress::draw(const ProgressCounts& counts) {
    const double seconds = std::chrono::duration<double>(drawn_ - begin_).count();
    std::fprintf(stderr, "\r%s\033[K", line(counts, seconds, terminalColumns()).c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace corvan
