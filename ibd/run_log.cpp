/*
 * Composes a plain-text account of one run and delivers it when the run ends. The constructor
 * fixes the command line and the starting time, start() turns the log on and may open a file, and
 * finish() has block() build the text and sends it to a terminal, the file or both. The helpers
 * above the class methods turn the facts gathered during the run into lines of text, with a failed
 * run worded differently from a completed one.
 */
#include "run_log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "number_text.h"

namespace corvan {

namespace {

// An argument as a shell reads it back: quoted unless it is made of
// characters that need no quotes.
std::string shellWord(const std::string& word) {
    // An empty word fails the first test below and comes out as '', so that an empty argument
    // stays visible in the logged command.
    static const char kPlain[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The program by its name, wherever it was run from, and its arguments.
std::string commandLine(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    std::string line = slash ? slash + 1 : argv[0];
    for (int i = 1; i < argc; ++i) line += " " + shellWord(argv[i]);
    return line;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A setting as it would be given on the command line.
std::string number(double value) {
    // Unlike fixed(), this drops trailing zeros, so 2.0 reads as 2 and 0.5 as 0.5.
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The plural is made by adding an s, so the noun must be one that allows it; zero takes the
// plural, as in "0 segments".
std::string counted(long long n, const char* noun) {
    return groupedDigits(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string modeOf(const SearchSettings& s) {
    // The tests run in order of precedence: setMaximal has a say only when neither tolerant nor
    // robust is set.
    if (s.tolerant) return "segments that survive errors (--tolerant)";
    if (s.robust) return "segments that survive genotyping and phase errors (--robust)";
    return s.setMaximal ? "set-maximal matches (--set-maximal)" : "all segments";
}

std::string thresholdsOf(const SearchSettings& s) {
    // The tolerant search has its own settings, all of them listed, and returns before the general
    // thresholds are looked at.
    if (s.tolerant) {
        const TolerantSettings& t = s.tolerance;
        return "--min-mac " + std::to_string(t.minMac) + ", --min-seed " + number(t.minSeedCM) +
               ", --min-markers " + std::to_string(t.minMarkers) + ", --max-gap " +
               std::to_string(t.maxGapBp) + ", --min-extend " + number(t.minExtendCM) +
               ", --min-output " + number(t.minOutputCM);
    }
    const Thresholds& t = s.thresholds;
    // Each part below brings its own leading ", ", so none needs to know whether another came
    // before it; the last line cuts off the first two characters.
    std::string text;
    if (s.robust) {
        const RobustSettings& r = s.robustness;
        text += ", --min-mac " + std::to_string(r.minMac) + ", --smooth " +
                std::to_string(r.smoothing.context) + ", --smooth-support " +
                std::to_string(r.smoothing.support) + ", --switch-support " +
                std::to_string(r.smoothing.switchSupport) + ", --min-piece " +
                number(r.joins.minPieceCM) + ", --min-piece-markers " +
                std::to_string(r.joins.minPieceMarkers) + ", --join-gap " +
                std::to_string(r.joins.gapBp);
    }
    // A general threshold is listed only when its flag says it was given, so "none" means that no
    // such threshold was given and the mode is not robust.
    if (t.cMGiven) text += ", --min-cm " + number(t.minCM);
    if (t.bpGiven) text += ", --min-bp " + std::to_string(t.minBp);
    if (t.sitesGiven) text += ", --min-sites " + std::to_string(t.minSites);
    return text.empty() ? "none" : text.substr(2);
}

// What may explain a chromosome without a segment: a threshold that even
// all of its sites together miss, or else the haplotypes themselves.
std::string noSegmentCause(const ChromosomeSummary& c, const RunFacts& facts) {
    const SearchSettings& s = facts.settings;
    const std::string sites = s.tolerant || s.robust ? "markers" : "records";
    const std::string cM =
        "the " + sites + " span " + fixed(c.lastCM - c.firstCM, 3) + " cM, less than ";
    // Tested before the thresholds, because without two haplotypes there is no pair to compare,
    // whatever the settings.
    if (facts.haplotypes < 2) return "the panel has fewer than two haplotypes";
    if (s.tolerant) {
        const TolerantSettings& t = s.tolerance;
        // The first threshold that the whole chromosome misses is the one named, so later ones may
        // be missed as well without being mentioned.
        if (c.sites < t.minMarkers) {
            return counted(c.sites, "marker") + ", fewer than --min-markers " +
                   std::to_string(t.minMarkers);
        }
        if (c.lastCM - c.firstCM < t.minSeedCM) return cM + "--min-seed " + number(t.minSeedCM);
        if (c.lastCM - c.firstCM < t.minOutputCM) {
            return cM + "--min-output " + number(t.minOutputCM);
        }
        return "no two haplotypes share a seed";
    }
    const Thresholds& t = s.thresholds;
    if (t.sitesGiven && c.sites < t.minSites) {
        return counted(c.sites, s.robust ? "marker" : "record") + ", fewer than --min-sites " +
               std::to_string(t.minSites);
    }
    // Both end positions count, hence the 1: records from 100 to 199 span 100 bp. The cast comes
    // before the subtraction so that the difference is taken in the wider type.
    const long long bp = static_cast<long long>(c.lastPosition) - c.firstPosition + 1;
    if (t.bpGiven && bp < t.minBp) {
        return "the records span " + groupedDigits(bp) + " bp, less than --min-bp " +
               std::to_string(t.minBp);
    }
    if (t.cMGiven && c.lastCM - c.firstCM < t.minCM) return cM + "--min-cm " + number(t.minCM);
    // Reached when the chromosome as a whole meets the thresholds tested above, which leaves the
    // haplotypes as the cause.
    return "no two haplotypes share a run of records that long";
}

// "chr20: 13,681 records at 61,098 to 62,912,463, 0.000 to 108.205 cM; map
// ...; 120 segments", with the records left outside the map and the cause
// of a chromosome without segments; stopped: the run failed on it.
std::string chromosomeLine(const ChromosomeSummary& c, const RunFacts& facts, bool stopped) {
    // A tolerant run has thresholds in cM whether or not there is a map, so its range in cM is
    // shown for an unmapped chromosome too.
    const bool cM = facts.settings.tolerant || c.mapped;
    std::string line = c.name + ": " + counted(c.records, "record");
    if (facts.settings.tolerant || facts.settings.robust) line += ", " + counted(c.sites, "marker");
    line += " at " + groupedDigits(c.firstPosition);
    if (c.lastPosition != c.firstPosition) line += " to " + groupedDigits(c.lastPosition);
    if (cM && c.sites > 0) {
        line +=
            ", " + fixed(c.firstCM, 3) + (c.sites > 1 ? " to " + fixed(c.lastCM, 3) : "") + " cM";
    }
    if (c.mapped) {
        line += "; map " + groupedDigits(c.mapStart) + " to " + groupedDigits(c.mapEnd) + ", " +
                fixed(c.mapStartCM, 3) + " to " + fixed(c.mapEndCM, 3) + " cM";
        if (c.beforeMap + c.afterMap > 0) {
            line += ", " + counted(c.beforeMap + c.afterMap, "record") +
                    " outside it (cM extrapolated: " + groupedDigits(c.beforeMap) + " before, " +
                    groupedDigits(c.afterMap) + " after)";
        }
    }
    const long long segments = c.written->segments;
    const long long hbd = c.written->hbdSegments;
    // A chromosome the run stopped on gets no cause, since having no segments yet may just mean
    // that its search was cut short.
    if (segments + hbd == 0 && !stopped) return line + "; no segment: " + noSegmentCause(c, facts);
    // The count takes in both kinds, and the bracket tells how many of them are HBD: 5 and 2 give
    // "7 segments (2 HBD)".
    line += "; " + counted(segments + hbd, "segment");
    if (!facts.hbd.empty()) line += " (" + groupedDigits(hbd) + " HBD)";
    return line + (stopped ? " before the error" : "");
}

// "segments: 1,204 to out.ibd.gz", or before the error that ended the run.
std::string segmentsLine(const char* what, long long count, const std::string& output,
                         bool failed) {
    return std::string(what) + ": " + groupedDigits(count) +
           (failed ? " found before the error" : " to " + output) + "\n";
}

// The chromosomes beyond the first kChromosomeLines (the scaffolds of an
// assembly, say) share one line, so that the block stays short.
constexpr std::size_t kChromosomeLines = 100;

std::string searchLines(const RunFacts& facts, bool failed) {
    std::string text = "mode: " + modeOf(facts.settings) + "\n";
    text += "thresholds: " + thresholdsOf(facts.settings) + "\n";
    text += "map: " + (facts.map.empty() ? std::string("none (1 cM per Mb)") : facts.map) + "\n";
    const std::vector<ChromosomeSummary>& chromosomes = facts.summary.chromosomes;
    long long segments = 0;
    long long hbd = 0;
    long long restRecords = 0;
    long long restSegments = 0;
    for (std::size_t i = 0; i < chromosomes.size(); ++i) {
        const ChromosomeSummary& c = chromosomes[i];
        const long long written = c.written->segments + c.written->hbdSegments;
        if (i < kChromosomeLines) {
            // In a failed run the last chromosome in the list is taken as the one it stopped on.
            // When that one lies beyond the line limit, it is folded into the shared line without
            // a mark.
            text += chromosomeLine(c, facts, failed && i + 1 == chromosomes.size()) + "\n";
        } else {
            restRecords += c.records;
            restSegments += written;
        }
        // The totals are added up outside the limit above, so they cover the chromosomes without a
        // line of their own. With 130 chromosomes, 100 get a line and the shared one begins "and
        // 30 more chromosomes".
        segments += c.written->segments;
        hbd += c.written->hbdSegments;
    }
    if (chromosomes.size() > kChromosomeLines) {
        text += "and " +
                counted(static_cast<long long>(chromosomes.size() - kChromosomeLines),
                        "more chromosome") +
                ": " + counted(restRecords, "record") + ", " + counted(restSegments, "segment") +
                "\n";
    }
    text += segmentsLine("segments", segments, facts.output, failed);
    if (facts.hbd.empty()) return text + "HBD segments: not written (no --hbd)\n";
    return text + segmentsLine("HBD segments", hbd, facts.hbd, failed);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// The wall time comes from a steady clock, which a change of the system time does not disturb.
std::string resourcesLine(std::chrono::steady_clock::time_point begin) {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of the whole process, all its threads together, so on several cores the
    // sum can exceed the wall time.
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Linux gives the peak resident size in kB.
    return "time: " + fixed(wall, 2) + " s wall, " + fixed(cpu, 2) +
           " s CPU; peak memory: " + fixed(static_cast<double>(usage.ru_maxrss) / 1e3, 1) + " MB\n";
}

}  // namespace

// Wall time runs from this construction, not from start(), so work done between the two is
// counted.
RunLog::RunLog(int argc, char** argv)
    : command_(commandLine(argc, argv)), begin_(std::chrono::steady_clock::now()) {}

void RunLog::start(const std::string& path) {
    // Set before the file is opened: if opening it throws, finish() can still print the block to a
    // terminal. An empty path means that no file is wanted.
    started_ = true;
    if (!path.empty()) file_.reset(new OutputFile(path, 1));
}

std::string RunLog::block(int status) const {
    const bool failed = status != 0;
    std::string text = "corvan-ibd " CORVAN_VERSION " run log\n";
    text += "command: " + command_ + "\n";
    // Parts of the block depend on how far the run got: the input, the conversion and the search
    // are left out while their facts are unset, so an early failure still gives a readable log.
    if (!facts_.input.empty()) {
        text += "input: " + facts_.input;
        if (facts_.samples > 0) {
            text += ", " + counted(facts_.samples, "sample") + ", " +
                    counted(facts_.haplotypes, "haplotype");
        }
        text += "\n";
    }
    if (!facts_.conversion.empty()) text += "converted to: " + facts_.conversion + "\n";
    if (facts_.searched) text += searchLines(facts_, failed);
    text +=
        "warnings: " +
        (facts_.warnings.empty() ? std::string("none") : groupedDigits(facts_.warnings.size())) +
        "\n";
    for (const std::string& warning : facts_.warnings) text += "warning: " + warning + "\n";
    text += resourcesLine(begin_);
    if (!facts_.error.empty()) text += "error: " + facts_.error + "\n";
    // 128 plus the signal number is how a shell reports a process ended by a signal; with SIGPIPE
    // as 13 that makes 141.
    text += "exit status: " + std::to_string(status) +
            (status == 128 + SIGPIPE ? " (the reader of the output went away)" : "") + "\n";
    return text;
}

int RunLog::finish(int status) {
    if (!started_) return status;
    // Cleared before anything is written, so a second call just returns its status, even when the
    // first one threw midway.
    started_ = false;
    const std::string text = block(status);
    // Printed only when standard error is a terminal; redirected to a file or a pipe, it does not
    // receive the block.
    if (isatty(STDERR_FILENO) == 1) std::fputs(text.c_str(), stderr);
    if (file_) {
        const std::streamsize n = static_cast<std::streamsize>(text.size());
        // A short count means that the text was not taken whole. The throw then skips close() and
        // commit(), which must follow in that order after a full write.
        if (file_->buffer().sputn(text.data(), n) != n) throw OutputError(EIO, file_->name());
        file_->close();
        file_->commit();
    }
    return status;
}

}  // namespace corvan
