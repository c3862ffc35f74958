// One line on standard error, rewritten about twice a second once a run has
// lasted a second: how far the sweep has come. Cleared when the run ends.
#ifndef CORVAN_PROGRESS_H
#define CORVAN_PROGRESS_H

#include <chrono>
#include <string>
#include <vector>

namespace corvan {

// What the line shows.
struct ProgressCounts {
    int sites = 0;           // sites read
    int haplotypes = 0;      // haplotypes per site
    long long bytes = 0;     // bytes of input read
    long long lines = 0;     // output lines written
    std::string chrom;       // where the reading is, with position; "": not shown
    long long position = 0;
};

class Progress {
public:
    // Whether the line belongs on standard error: it is a terminal, and
    // none of outputs ("-" for standard output) is that same terminal,
    // whose lines would be written onto the progress line. Pass it as
    // enabled.
    static bool wanted(const std::vector<std::string>& outputs = {"-"});

    // program starts the line; totalSites is the number of sites to come, or
    // -1 when it is not known; lineNoun names the output lines. Nothing is
    // drawn unless enabled.
    Progress(bool enabled, const char* program, int totalSites, const char* lineNoun);
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called after each site of haplotypes haplotypes; looks at the clock
    // only every so many haplotype-sites, so that it costs nothing
    // measurable. counts is called only when the line is drawn.
    template <class Counts>
    void update(int haplotypes, const Counts& counts) {
        if (!enabled_) return;
        work_ += haplotypes + 1;
        if (work_ < kWorkBetweenLooks) return;
        work_ = 0;
        if (due()) draw(counts());
    }

    void clear();
    // The bytes of the whole input, when known: the line then shows the
    // share read.
    void setInputBytes(long long bytes) { inputBytes_ = bytes; }

    // The line for counts, seconds into the run, on a terminal of columns
    // columns: at least one column short of them. Where the whole line does
    // not fit, the haplotypes go first, then the rate, then the bytes read.
    std::string line(const ProgressCounts& counts, double seconds, int columns) const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr long long kWorkBetweenLooks = 1 << 16;

    bool due();
    // Draws the line, fitted to the terminal's width as it is now.
    void draw(const ProgressCounts& counts);

    bool enabled_;
    const char* program_;
    int totalSites_;
    const char* lineNoun_;
    long long inputBytes_ = -1;
    long long work_ = 0;
    bool shown_ = false;
    Clock::time_point begin_;
    Clock::time_point drawn_;
};

}  // namespace corvan

#endif
