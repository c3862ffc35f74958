// Scores the segments that a search reported on a panel with errors against
// the true segments of the clean panel (accuracy_score.h has the rules).
// Prints one JSON object per reported file:
//   recN   the share of the true segments of at least N cM (TN of them) of
//          which one reported segment covers at least 90%;
//   covN   the share of the length of the true segments of at least N cM
//          that reported segments cover;
//   precN  the share of the reported length inside true segments of at
//          least N cM.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "accuracy_score.h"

namespace {

// Shown by usageError after its message; errors in the input files go through fail, which leaves
// it out.
const char kUsage[] =
    "usage: score_accuracy --truth TRUTH.ibd --positions FILE [options] REPORTED.ibd...\n"
    "  --truth FILE       the exact segments of the clean panel, at least as short as\n"
    "                     the shortest threshold (0.5 cM)\n"
    "  --positions FILE   the positions of the records of the reported files' panel\n"
    "  --switches FILE    that panel's phase switches (sample, record before, first\n"
    "                     record swapped), from inject_errors\n"
    "  --cm-per-mb X      the rate of the uniform map (default 1)\n";

// Thresholds for recN. main turns these three arrays into base pairs in the same order, and
// printScore uses the index of a result to find its threshold here, so the order also fixes the
// order of the printed fields.
const double kRecallCm[] = {4, 3};
const double kCoverCm[] = {2};
// Printed with %g, which makes the field names prec2 and prec0.5.
const double kPrecisionCm[] = {2, 0.5};

// For a wrong command line: the usage text follows the message.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "score_accuracy: %s\n%s", message.c_str(), kUsage);
    std::exit(1);
}

// For files that cannot be read or hold bad data; the callers put the path, and the line where
// there is one, into the message.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "score_accuracy: %s\n", message.c_str());
    std::exit(1);
}

struct Options {
    // switches may stay empty, which gives an empty switch table; the other two paths are
    // required.
    std::string truth, positions, switches;
    double cmPerMb = 1;
    std::vector<std::string> reported;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reported files may stand anywhere between the options and are scored in the order given.
        if (arg[0] != '-') {
            options.reported.push_back(arg);
            continue;
        }
        // An option takes the next argument as its value even if that starts with a dash.
        if (i + 1 == argc) usageError(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--truth") options.truth = value;
        else if (arg == "--positions") options.positions = value;
        else if (arg == "--switches") options.switches = value;
        else if (arg == "--cm-per-mb") options.cmPerMb = std::strtod(value.c_str(), nullptr);
        else usageError("unknown option " + arg);
    }
    if (options.truth.empty() || options.positions.empty() || options.reported.empty()) {
        usageError("--truth, --positions and a reported file are needed");
    }
    // Written as a negation so that NaN is refused too. Text that is no number reads as 0 and is
    // refused as well, and main can divide by the rate.
    if (!(options.cmPerMb > 0)) usageError("--cm-per-mb takes a number above 0");
    return options;
}

// Calls take(line, number) for each line of path, without its line feed.
template <class Take>
void forEachLine(const std::string& path, Take take) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) fail("cannot open " + path);
    char* buffer = nullptr;
    std::size_t capacity = 0;
    long long number = 0;
    // getline returns -1 both at the end of the file and on a read error; ferror below tells them
    // apart and has to be asked before the file is closed.
    for (ssize_t n; (n = getline(&buffer, &capacity, file)) > 0;) {
        // The last line of a file may have no line feed, so it is dropped only where present.
        if (buffer[n - 1] == '\n') --n;
        // The view points into the buffer that the next getline overwrites, so take must copy what
        // it wants to keep.
        take(std::string_view(buffer, static_cast<std::size_t>(n)), ++number);
    }
    const bool failed = std::ferror(file);
    std::free(buffer);
    std::fclose(file);
    if (failed) fail("error reading " + path);
}

std::string lineRef(const std::string& path, long long number) {
    return path + ":" + std::to_string(number) + ": ";
}

// Strictly increasing positions are what the binary search in isRecord relies on. atoi gives 0 for
// a line without a number, so such a line, or an empty one, is refused too.
std::vector<int> readPositions(const std::string& path) {
    std::vector<int> positions;
    forEachLine(path, [&](std::string_view line, long long number) {
        const int position = std::atoi(std::string(line).c_str());
        if (position <= 0 || (!positions.empty() && position <= positions.back())) {
            fail(lineRef(path, number) + "positions must be above 0 and increase");
        }
        positions.push_back(position);
    });
    return positions;
}

// Uses the same SampleIds as the segment files, so that a sample has one number in all of them.
SwitchTable readSwitches(const std::string& path, SampleIds& ids) {
    SwitchTable switches;
    if (path.empty()) return switches;
    forEachLine(path, [&](std::string_view line, long long number) {
        // The sample name is all that precedes the first tab, so it may contain spaces.
        const std::size_t tab = line.find('\t');
        int before = 0, from = 0;
        if (tab == std::string_view::npos ||
            std::sscanf(std::string(line.substr(tab + 1)).c_str(), "%d\t%d", &before, &from) != 2) {
            fail(lineRef(path, number) + "not a line of sample, record before, first record swapped");
        }
        switches.add(ids.id(line.substr(0, tab)), before, from);
    });
    return switches;
}

// One IbdLine is reused for the whole file, so take must copy the fields it keeps. The first line
// that does not parse ends the program.
template <class Take>
void forEachIbdLine(const std::string& path, SampleIds& ids, Take take) {
    IbdLine ibd;
    forEachLine(path, [&](std::string_view line, long long number) {
        if (!parseIbdLine(line, ids, ibd)) fail(lineRef(path, number) + "not a line of the .ibd layout");
        take(ibd, number);
    });
}

std::vector<Segment> readTruth(const std::string& path, SampleIds& ids) {
    std::vector<Segment> truth;
    forEachIbdLine(path, ids, [&](const IbdLine& ibd, long long) {
        // The key combines both samples and both haplotypes, so segments are kept apart by
        // haplotype pair and not just by sample pair.
        truth.push_back({pairKey(ibd.sample1, ibd.hap1, ibd.sample2, ibd.hap2), ibd.start, ibd.end});
    });
    sortSegments(truth);
    return truth;
}

bool isRecord(const std::vector<int>& positions, int position) {
    return std::binary_search(positions.begin(), positions.end(), position);
}

// A share as a JSON number, or null when there is nothing to share.
void printShare(const char* name, double threshold, long long part, long long whole) {
    if (whole == 0) {
        std::printf(", \"%s%g\": null", name, threshold);
    } else {
        // The casts come before the division, since whole numbers would give 0 for any share below
        // 1: 9 of 10 is printed as 0.900000.
        std::printf(", \"%s%g\": %.6f", name, threshold, double(part) / double(whole));
    }
}

// lines counts the lines read, pieces what cutting at the switches left of them, and segments what
// remained after merging.
void printScore(const std::string& path, long long lines, std::size_t pieces, std::size_t segments,
                const Score& score) {
    std::printf("{\"file\": \"%s\", \"lines\": %lld, \"pieces\": %zu, \"segments\": %zu, \"reported_bp\": %lld",
                path.c_str(), lines, pieces, segments, score.reportedLength);
    for (std::size_t x = 0; x < score.found.size(); ++x) {
        std::printf(", \"T%g\": %lld", kRecallCm[x], score.trueSegments[x]);
        printShare("rec", kRecallCm[x], score.found[x], score.trueSegments[x]);
    }
    for (std::size_t x = 0; x < score.covered.size(); ++x) {
        printShare("cov", kCoverCm[x], score.covered[x], score.trueLength[x]);
    }
    for (std::size_t x = 0; x < score.inside.size(); ++x) {
        // The whole is the reported length at each threshold, unlike recall and coverage, where it
        // changes with the threshold.
        printShare("prec", kPrecisionCm[x], score.inside[x], score.reportedLength);
    }
    std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // Turns a genetic length into bases on the uniform map: 4 cM is 4,000,000 bases at 1 cM per Mb
    // and 2,000,000 at 2 cM per Mb.
    const auto bp = [&options](double cm) { return std::llround(cm * 1e6 / options.cmPerMb); };
    Thresholds thresholds;
    for (double cm : kRecallCm) thresholds.recall.push_back(bp(cm));
    for (double cm : kCoverCm) thresholds.cover.push_back(bp(cm));
    for (double cm : kPrecisionCm) thresholds.precision.push_back(bp(cm));

    // Shared by the truth, the switches and the reported files; separate tables could number the
    // same sample differently and its segments would not match.
    SampleIds ids;
    const std::vector<int> positions = readPositions(options.positions);
    const std::vector<Segment> truth = readTruth(options.truth, ids);
    const SwitchTable switches = readSwitches(options.switches, ids);
    // Reused from file to file and cleared for each, so that no file is scored with the segments
    // of another.
    std::vector<Segment> pieces;
    for (const std::string& path : options.reported) {
        pieces.clear();
        long long lines = 0;
        forEachIbdLine(path, ids, [&](const IbdLine& ibd, long long number) {
            // An end that is not a record suggests a positions file of another panel, so the
            // program stops instead of printing a score.
            if (!isRecord(positions, ibd.start) || !isRecord(positions, ibd.end)) {
                fail(lineRef(path, number) + "the segment's ends are not both records of " + options.positions);
            }
            switches.cut(ibd, pieces);
            ++lines;
        });
        // Taken before merging, which changes the vector in place.
        const std::size_t cutPieces = pieces.size();
        mergeSegments(pieces, positions);
        printScore(path, lines, cutPieces, pieces.size(), scoreSegments(truth, pieces, thresholds));
    }
    // Output may still be buffered, so a write error found by the flush becomes exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
