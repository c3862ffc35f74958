/*
 * Keeps one status line on standard error: due() picks the moments to redraw and stores each in
 * drawn_, from which draw() reckons the rate, so it must run first. shown_ tells clear() whether
 * there is text to erase.
 */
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

// The line must fit a terminal of 80 columns: when the full form would not,
// the rate is left out and the nouns shortened.
void Progress::draw(const ProgressCounts& counts) {
    static constexpr int kColumns = 80;
    // At least 1 once due() has returned true, so the rate never divides by zero.
    const double seconds = std::chrono::duration<double>(drawn_ - begin_).count();
    const double mb = static_cast<double>(counts.bytes) / 1e6;
    const std::string of = totalSites_ >= 0 ? " of " + std::to_string(totalSites_) : "";
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "%s: %d%s sites, %d haplotypes, %.0f MB read at %.0f MB/s, %lld %s",
                      program_, counts.sites, of.c_str(), counts.haplotypes, mb, mb / seconds,
                      counts.lines, lineNoun_);
    // snprintf returns the untruncated length: 79 characters keep the full form, 80 take the short
    // one.
    if (length >= kColumns) {
        std::snprintf(line, sizeof line, "%s: %d%s sites, %d haps, %.0f MB, %lld %s", program_,
                      counts.sites, of.c_str(), counts.haplotypes, mb, counts.lines, lineNoun_);
    }
    // Erasing to the line's end removes what a longer previous line left there.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace corvan
