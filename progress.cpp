#include "progress.h"

#include <cstdio>
#include <string>

namespace corvan {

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

void Progress::draw(const ProgressCounts& counts) {
    const double seconds = std::chrono::duration<double>(drawn_ - begin_).count();
    const double mb = static_cast<double>(counts.bytes) / 1e6;
    const std::string of = totalSites_ >= 0 ? " of " + std::to_string(totalSites_) : "";
    std::fprintf(stderr, "\r%s: %d%s sites, %d haplotypes, %.0f MB read at %.0f MB/s, %lld %s\033[K",
                 program_, counts.sites, of.c_str(), counts.haplotypes, mb, mb / seconds,
                 counts.lines, lineNoun_);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace corvan
