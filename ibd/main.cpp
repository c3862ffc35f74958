// corvan-ibd: shared haplotype segments in phased VCF, BCF or MaCS panels,
// with their lengths in cM from a genetic map, written in hap-ibd's .ibd
// layout. The sweep is corvan's engine (sweep.h); this file checks the
// settings of the command line (options.h reads them) and runs the search
// or the conversion, which end with the run log (run_log.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"
#include "genetic_map.h"
#include "memory_limit.h"
#include "open_input.h"
#include "options.h"
#include "output_file.h"
#include "output_paths.h"
#include "parallel_sweep.h"
#include "progress.h"
#include "run_log.h"
#include "segment_search.h"
#include "segment_writer.h"
#include "staged_sweep.h"
#include "thread_plan.h"
#include "vcf_writer.h"

using namespace corvan;

namespace {

// CORVAN_VERSION is joined to the texts beside it by the compiler, so the build has to define it
// as a quoted string literal. The line feed is part of the text because run() prints it with
// fputs, which adds none.
const char kVersion[] = "corvan-ibd " CORVAN_VERSION "\n";

// Every message of this file passes through here, so each starts with the program's name on
// standard error. The message is an argument of %s, never the format itself, so a percent sign in
// a file name prints as it stands.
void complain(const std::string& message) {
    std::fprintf(stderr, "corvan-ibd: %s\n", message.c_str());
}

// A warning is shown at once and also kept in the log's facts, whose text lacks the "warning: "
// that only the terminal line carries.
void warn(RunLog& log, const std::string& warning) {
    complain("warning: " + warning);
    log.facts().warnings.push_back(warning);
}

// The whole of text as a number of the given kind, or a usage error.
double realOption(const char* option, const char* text, const char* what) {
    char* end;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would make a good number look out of range.
    errno = 0;
    const double value = std::strtod(text, &end);
    // end == text means that no number was found, and *end that something follows it: "2.5cM"
    // stops at the c and is refused. The test is written !(value >= 0) rather than value < 0 so
    // that "nan", for which every comparison is false, is refused too; "inf" falls to the upper
    // limit.
    if (end == text || *end != '\0' || errno == ERANGE || !(value >= 0) || value > 1e12) {
        throw UsageError{std::string(option) + " needs " + what + " from 0 to 10^12, not '" +
                         text + "'"};
    }
    return value;
}

// Both limits are allowed values. Callers that cast the result to int rely on high being at most
// INT_MAX; a new caller has to keep to that.
long long integerOption(const char* option, const char* text, long long low, long long high,
                        const char* what) {
    char* end;
    errno = 0;
    // Base 10 is fixed, so "0x10" stops at the x and "1e6" at the e, and both are refused. A
    // number too long for long long comes back with ERANGE and is refused as well.
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < low || value > high) {
        throw UsageError{std::string(option) + " needs " + what + " from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not '" + text +
                         "'"};
    }
    return value;
}

// The names in a file of sample names, one per line; blank lines are
// skipped, a carriage return before the line feed is dropped.
std::vector<std::string> readNames(const std::string& path) {
    std::ifstream file(path);
    if (!file.is_open()) {
        throw InputError("cannot open the sample list " + path + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    std::string line;
    while (std::getline(file, line)) {
        // A line holding only a carriage return becomes empty here, which is why the test for
        // blank lines comes after this one. Spaces are not trimmed: they count as part of the
        // name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    // getline ends the loop alike at the end of the file and on a failed read. Only bad() tells
    // them apart, and without it a read error would pass for a shorter list.
    if (file.bad()) throw InputError("error reading the sample list " + path);
    return names;
}

// The match is exact, so "IBD" is refused.
Layout layoutOf(const std::string& format) {
    if (format == "ibd") return Layout::ibd;
    if (format == "table") return Layout::table;
    if (format == "match") return Layout::match;
    throw UsageError{"--format needs ibd, table or match, not '" + format + "'"};
}

// Each minimum has a flag of its own, so a given 0 differs from a minimum not given. They add up:
// --map with --min-bp 1000000 sets both 2 cM and 1000000 bp.
Thresholds thresholdsOf(const Options& options) {
    Thresholds t;
    if (options.minCMText) {
        if (options.map.empty()) {
            throw UsageError{"--min-cm needs --map: without a map there are no cM; give "
                             "--min-bp or --min-sites instead"};
        }
        t.cMGiven = true;
        t.minCM = realOption("--min-cm", options.minCMText, "a length in cM");
    } else if (!options.map.empty()) {
        t.cMGiven = true;
        t.minCM = 2;
    }
    if (options.minBpText) {
        t.bpGiven = true;
        t.minBp = integerOption("--min-bp", options.minBpText, 0, INT_MAX, "a length in bp");
    }
    if (options.minSitesText) {
        t.sitesGiven = true;
        t.minSites = static_cast<int>(
            integerOption("--min-sites", options.minSitesText, 0, INT_MAX, "a number of records"));
    }
    // The set-maximal and tolerant modes may go without a minimum. The robust mode may not: it
    // needs one of these options or a map, like the plain exact search.
    if (!options.setMaximal && !options.tolerant && !t.cMGiven && !t.bpGiven && !t.sitesGiven) {
        throw UsageError{"give a minimum length: --min-bp N or --min-sites N, or --map with "
                         "--min-cm X"};
    }
    return t;
}

// A length of the tolerant mode: checked as the other lengths, then read
// straight into single precision, as hap-ibd reads it.
float cMSetting(const char* option, const char* text) {
    realOption(option, text, "a length in cM");
    // A text that passes as a double can still be 0 as a float: "1e-50" does. Callers that need a
    // length above 0 therefore test the returned value, not the text.
    return std::strtof(text, nullptr);
}

// The tolerant mode's settings, checked against each other and against the
// options of the exact modes.
TolerantSettings toleranceOf(const Options& options) {
    // The texts are null for options that were not given, so the table serves to find, and name,
    // the first one that has no place in this mode.
    const std::pair<const char*, const char*> given[] = {
        {"--min-mac", options.minMacText},       {"--min-seed", options.minSeedText},
        {"--min-markers", options.minMarkersText}, {"--max-gap", options.maxGapText},
        {"--min-extend", options.minExtendText}, {"--min-output", options.minOutputText},
    };
    TolerantSettings t;
    if (!options.tolerant) {
        // An option of another mode is an error rather than being ignored, so that nobody takes a
        // setting for applied when it had no effect.
        for (const auto& option : given) {
            // --min-mac chooses the markers of the robust mode too.
            if (options.robust && option.second == options.minMacText) continue;
            // Compared above are the pointers, not the texts. When --min-mac is absent its null
            // equals the null of other absent options, and skipping those is harmless, since there
            // is nothing to refuse.
            if (option.second) throw UsageError{std::string(option.first) + " needs --tolerant"};
        }
        return t;
    }
    if (options.setMaximal) {
        throw UsageError{"--tolerant and --set-maximal are different modes: give one of them"};
    }
    const std::pair<const char*, const char*> exact[] = {
        {"--min-cm", options.minCMText}, {"--min-bp", options.minBpText},
        {"--min-sites", options.minSitesText}};
    for (const auto& option : exact) {
        if (option.second) {
            throw UsageError{std::string(option.first) +
                             " is for exact segments: with --tolerant give --min-seed, "
                             "--min-markers, --min-extend and --min-output"};
        }
    }
    if (options.minMacText) {
        t.minMac = static_cast<int>(
            integerOption("--min-mac", options.minMacText, 0, INT_MAX, "an allele count"));
    }
    if (options.minSeedText) {
        t.minSeedCM = cMSetting("--min-seed", options.minSeedText);
        // Tested after the conversion to float, so this also catches tiny texts that round to 0.
        if (!(t.minSeedCM > 0)) {
            throw UsageError{"--min-seed needs a length in cM above 0, not '" +
                             std::string(options.minSeedText) + "'"};
        }
    }
    if (options.minMarkersText) {
        t.minMarkers = static_cast<int>(integerOption("--min-markers", options.minMarkersText, 0,
                                                      INT_MAX, "a number of markers"));
    }
    if (options.maxGapText) {
        t.maxGapBp = static_cast<int>(integerOption("--max-gap", options.maxGapText, -1, INT_MAX,
                                                    "a gap in bp (-1: no extension)"));
    }
    // The default extension follows the seed and so has to be set after --min-seed is read: a seed
    // of 2 gives 1, a seed of 0.5 gives 0.5. A fixed 1 would break the rule below that an
    // extension is no longer than a seed.
    t.minExtendCM = std::min(1.0f, t.minSeedCM);
    if (options.minExtendText) {
        t.minExtendCM = cMSetting("--min-extend", options.minExtendText);
        if (!(t.minExtendCM > 0)) {
            throw UsageError{"--min-extend needs a length in cM above 0, not '" +
                             std::string(options.minExtendText) + "'"};
        }
        // Both sides are floats read in the same way, so equal texts compare equal and pass.
        if (t.minExtendCM > t.minSeedCM) {
            const std::string seed = options.minSeedText ? options.minSeedText : "2 (the default)";
            throw UsageError{"--min-extend " + std::string(options.minExtendText) +
                             " is longer than --min-seed " + seed +
                             ": an extension needs at most a seed's length"};
        }
    }
    if (options.minOutputText) {
        t.minOutputCM = cMSetting("--min-output", options.minOutputText);
    }
    return t;
}

// The robust mode's settings, checked against the other modes.
RobustSettings robustnessOf(const Options& options) {
    const std::pair<const char*, const char*> given[] = {
        {"--smooth", options.smoothText},
        {"--smooth-support", options.smoothSupportText},
        {"--switch-support", options.switchSupportText},
        {"--min-piece", options.minPieceText},
        {"--min-piece-markers", options.minPieceMarkersText},
        {"--join-gap", options.joinGapText},
    };
    RobustSettings r;
    if (!options.robust) {
        for (const auto& option : given) {
            if (option.second) throw UsageError{std::string(option.first) + " needs --robust"};
        }
        return r;
    }
    // When both other modes are given too, the message names --tolerant. This check comes before
    // the numbers are read, so a clash of modes is reported ahead of a bad value.
    if (options.tolerant || options.setMaximal) {
        throw UsageError{std::string("--robust and ") +
                         (options.tolerant ? "--tolerant" : "--set-maximal") +
                         " are different modes: give one of them"};
    }
    if (options.minMacText) {
        r.minMac = static_cast<int>(
            integerOption("--min-mac", options.minMacText, 0, INT_MAX, "an allele count"));
    }
    if (options.smoothText) {
        r.smoothing.context = static_cast<int>(integerOption(
            "--smooth", options.smoothText, 0, kMaxSmoothingContext, "a number of markers"));
    }
    // The two support counts below may not exceed twice the neighbours setting: a setting of 3
    // would allow 0 to 6. The limit is taken from the settings, so it moves with their default.
    const int neighbours = 2 * r.smoothing.neighbours;
    if (options.smoothSupportText) {
        r.smoothing.support = static_cast<int>(integerOption(
            "--smooth-support", options.smoothSupportText, 0, neighbours, "a number of neighbours"));
    }
    if (options.switchSupportText) {
        r.smoothing.switchSupport = static_cast<int>(integerOption(
            "--switch-support", options.switchSupportText, 0, neighbours, "a number of neighbours"));
    }
    JoinSettings& joins = r.joins;
    if (options.minPieceText) {
        joins.minPieceCM = realOption("--min-piece", options.minPieceText, "a length in cM");
    }
    if (options.minPieceMarkersText) {
        joins.minPieceMarkers = static_cast<int>(integerOption(
            "--min-piece-markers", options.minPieceMarkersText, 0, INT_MAX, "a number of markers"));
    }
    if (options.joinGapText) {
        joins.gapBp = static_cast<int>(integerOption("--join-gap", options.joinGapText, -1, INT_MAX,
                                                     "a gap in bp (-1: no joining across mismatches)"));
    }
    return r;
}

// The outputs of a run, removed again when it fails.
struct Outputs {
    std::unique_ptr<OutputFile> main;
    std::unique_ptr<OutputFile> hbd;

    // Each file gets its name only when all of them are whole.
    void close() {
        // Closing comes first for both files because it can still fail, for instance on a full
        // disk; at that point neither has been committed, and the caller's handler discards both.
        main->close();
        if (hbd) hbd->close();
        main->commit();
        if (hbd) hbd->commit();
    }
    void discard() {
        // main is tested as well because its constructor may have thrown, which leaves both
        // pointers null when the handler calls this.
        if (main) main->discard();
        if (hbd) hbd->discard();
    }
};

// Refuses a run that would write over one of its inputs, or write two of
// its outputs to one file, before anything is opened.
void checkOutputPaths(const Options& options) {
    // Options that were not given enter the lists with an empty path. A new option that names a
    // file belongs in one of these two lists, or it escapes the check.
    const std::vector<NamedPath> inputs = {
        {"-i", "the input", options.input.path},
        {"--map", "the map", options.map},
        {"--samples", "the sample list", options.samplesFile},
        {"--exclude-samples", "the sample list", options.excludeFile},
    };
    const std::vector<NamedPath> outputs = {
        {"-o", "", options.output},
        {"--hbd", "", options.hbd},
        {"--to-vcf", "", options.toVcf},
        {"--write-map", "", options.writeMap},
        {"--log", "", options.log},
    };
    const std::string clash = outputClash(inputs, outputs);
    if (!clash.empty()) throw UsageError{clash};
}

// MaCS text names no samples (corvan-ibd calls its pairs of haplotypes S0,
// S1, ...): a list of samples has nothing to select.
void checkSampleLists(const Options& options, const RecordInput& records) {
    // Only the opened input can tell whether it is MaCS text, so this runs after openInput and not
    // with the other checks of the options.
    if (!records.isMacs()) return;
    for (const auto& list : {std::make_pair("--samples", &options.samplesFile),
                             std::make_pair("--exclude-samples", &options.excludeFile)}) {
        if (!list.second->empty()) {
            throw UsageError{std::string(list.first) +
                             " selects samples of VCF or BCF input, and " + records.name() +
                             " is MaCS text, whose samples are corvan-ibd's S0, S1, ...: select "
                             "them in its conversion (--to-vcf)"};
        }
    }
}

// What the log tells of the input: the samples, once the first record has
// fixed them.
void noteSamples(RunLog& log, const RecordInput& records) {
    // Overwrites the facts with the present counts, so it is called after the records were read,
    // on success and on failure alike.
    log.facts().samples = records.samples().samples();
    log.facts().haplotypes = records.samples().haplotypes();
}

// --to-vcf: the MaCS input as VCF or BCF, and perhaps its map.
int convert(const Options& options, int threads, RunLog& log) {
    if (options.input.path.empty()) {
        throw UsageError{"missing -i: give the MaCS input to convert"};
    }
    ConversionSettings settings;
    settings.vcfPath = options.toVcf;
    settings.mapPath = options.writeMap;
    settings.threads = threads;
    if (options.cMPerMbText) {
        settings.cMPerMb = realOption("--cm-per-mb", options.cMPerMbText, "a rate in cM per Mb");
    }
    // The log starts once the settings have been read, so a bad --cm-per-mb is reported before it.
    // The facts set next are in place before the input is opened, and a failure to open it still
    // leaves them for the log.
    log.start(options.log);
    log.facts().input = inputName(options.input.path);
    // For example "panel.vcf.gz, panel.map", or the first name alone without --write-map.
    log.facts().conversion =
        options.toVcf + (options.writeMap.empty() ? "" : ", " + options.writeMap);
    std::unique_ptr<RecordInput> records = openInput(options.input);
    if (!records->isMacs()) {
        throw UsageError{"--to-vcf converts MaCS input, and " + records->name() +
                         " is already VCF or BCF"};
    }
    checkSampleLists(options, *records);
    try {
        writeVcf(*records, settings);
    } catch (...) {
        // The samples are noted before the error travels on to main, since the records are
        // destroyed when this function is left.
        noteSamples(log, *records);
        throw;
    }
    noteSamples(log, *records);
    for (const std::string& warning : records->warnings()) warn(log, warning);
    return 0;
}

// More threads than cores would only take turns on them.
int threadsOf(const Options& options) {
    if (!options.threadsText) return 1;
    const int asked = static_cast<int>(
        integerOption("--threads", options.threadsText, 0, 1024, "a number of threads"));
    // hardware_concurrency may return 0 when the number is not known; that counts as one core.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // On 8 cores, 0 gives 8, 4 gives 4 and 64 gives 8. The result is at least 1, which sweepInto
    // relies on when it compares with 1.
    return asked == 0 ? cores : std::min(asked, cores);
}

// A level is refused when neither output name ends in .gz, since it would change nothing. One such
// name is enough, and the same level is then passed to both outputs.
int compressLevelOf(const Options& options) {
    if (!options.compressLevelText) return kDefaultCompressLevel;
    if (!endsWith(options.output, ".gz") && !endsWith(options.hbd, ".gz")) {
        throw UsageError{"--compress-level is for BGZF output: give -o or --hbd a name ending "
                         "in .gz"};
    }
    return static_cast<int>(integerOption("--compress-level", options.compressLevelText, 0,
                                          kMaxCompressLevel, "a level"));
}

// 0 means that the option was not given; it cannot be asked for, as the accepted numbers start at
// 1.
int rangeSitesOf(const Options& options) {
    return options.rangeSitesText
               ? static_cast<int>(integerOption("--range-sites", options.rangeSitesText, 1,
                                                1 << 20, "a number of records"))
               : 0;
}

// The default is read from a fresh VcfOptions, so it stands in one place only: 1 << 20, or 1048576
// bytes.
std::size_t blockBytesOf(const Options& options) {
    return options.blockBytesText
               ? static_cast<std::size_t>(integerOption("--block-bytes", options.blockBytesText, 1,
                                                        1 << 30, "a number of bytes"))
               : VcfOptions().blockBytes;
}

// The bytes of the input, for the share that the progress line shows; -1
// when they are not known, or when --region reads only part of them.
long long inputBytesOf(const InputSettings& input) {
    struct stat status;
    // The order matters: status is filled in only when stat succeeds, so S_ISREG has to come last.
    // Pipes and devices are not regular files and have no size to measure progress by.
    if (!input.vcf.region.empty() || input.path == "-" || stat(input.path.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<long long>(status.st_size);
}

// Sweeps the records into the outputs, which the sweep's summary in the log
// describes, also when it fails.
void sweepInto(Outputs& outputs, RecordInput& records, const SearchSettings& settings,
               const Options& options, Layout layout, int threads, RunLog& log) {
    // The segments only borrow the buffers; the files belong to outputs, which must outlive the
    // sweep.
    SegmentOutputs segments;
    segments.layout = layout;
    segments.out = &outputs.main->buffer();
    segments.hbd = outputs.hbd ? &outputs.hbd->buffer() : nullptr;
    segments.grouped = options.robust;
    RunFacts& facts = log.facts();
    // The facts are filled in before the sweep starts, so that the log can describe a run that
    // fails halfway. The summary is handed over by reference for the same reason.
    facts.searched = true;
    facts.settings = settings;
    facts.map = options.map;
    facts.output = outputs.main->name();
    facts.hbd = outputs.hbd ? outputs.hbd->name() : "";
    // No segment goes to the terminal that shows the progress line.
    std::vector<std::string> lineOutputs = {options.output};
    if (!options.hbd.empty()) lineOutputs.push_back(options.hbd);
    Progress progress(Progress::wanted(lineOutputs), "corvan-ibd", -1, "segments");
    progress.setInputBytes(inputBytesOf(options.input));
    // The tolerant and robust modes' sweeps carry their state from marker
    // to marker: on threads they run in stages, the exact modes in ranges.
    const bool staged = options.tolerant || options.robust;
    // The three functions share one signature, so one call below serves them all. The thread count
    // is already cut to the cores: --threads 8 on a single core takes the plain sweep, in every
    // mode.
    const auto sweep = threads == 1 ? findSegments
                       : staged     ? findSegmentsStaged
                                    : findSegmentsInParallel;
    sweep(records, settings, segments, progress, facts.summary);
}

void warnAfterSearch(const Options& options, Layout layout, const RecordInput& records,
                     RunLog& log) {
    // The match layout has no cM column; the tolerant and robust modes'
    // lengths are in cM in every layout.
    if (options.map.empty() && layout != Layout::match) {
        warn(log, "no --map: the cM column assumes 1 cM per Mb");
    } else if (options.map.empty() && (options.tolerant || options.robust)) {
        warn(log, "no --map: the lengths in cM assume 1 cM per Mb");
    }
    // This walks the warnings of the summary while warn() appends to those of the log's facts.
    // They are two different lists, so the loop is not disturbed.
    for (const std::string& warning : log.facts().summary.warnings) warn(log, warning);
    for (const std::string& warning : records.warnings()) warn(log, warning);
    if (records.missingReplaced() > 0) {
        warn(log, records.name() + ": " + std::to_string(records.missingReplaced()) +
                      " missing alleles were read as the reference allele (--missing-as-ref)");
    }
}

// The checks run from cheap to costly: options first, then the lists of names, the map and the
// input, and last the outputs. A run refused early has created no output file.
int runSearch(const Options& options, int threads, RunLog& log) {
    const Layout layout = layoutOf(options.format);
    const int level = compressLevelOf(options);
    if (options.sort && layout == Layout::match) {
        throw UsageError{"--sort is for the ibd and table layouts: MATCH lines have no "
                         "chromosome and position columns"};
    }
    SearchSettings settings;
    // The order decides which message a mixed command line gets. With --tolerant --min-cm 3 and no
    // map, toleranceOf speaks first and points to --min-seed; thresholdsOf would have asked for a
    // map that does not solve the problem.
    settings.robustness = robustnessOf(options);
    settings.tolerance = toleranceOf(options);
    settings.thresholds = thresholdsOf(options);
    settings.rangeSites = rangeSitesOf(options);
    settings.setMaximal = options.setMaximal;
    settings.tolerant = options.tolerant;
    settings.robust = options.robust;
    const ThreadPlan plan = threadPlan(threads);
    settings.sweepingThreads = plan.sweeping;
    settings.sweepingStorage = plan.sweepingStorage;
    if (options.input.path.empty()) {
        throw UsageError{"missing -i: give the input file (VCF, BCF or MaCS; - for standard "
                         "input)"};
    }
    InputSettings input = options.input;
    // Works on a copy because the options are const; the thread count that goes in is the one
    // already limited to the cores.
    input.vcf.threads = threads;
    input.vcf.blockBytes = blockBytesOf(options);
    log.start(options.log);
    log.facts().input = inputName(input.path);
    if (!options.samplesFile.empty()) {
        // The flag is set apart from the list, so that a file without names still differs from no
        // file at all.
        input.vcf.keepGiven = true;
        input.vcf.keep = readNames(options.samplesFile);
    }
    if (!options.excludeFile.empty()) input.vcf.exclude = readNames(options.excludeFile);
    std::unique_ptr<GeneticMap> map;
    if (!options.map.empty()) map.reset(new GeneticMap(options.map));
    // Null without --map. The map is owned here and stays alive throughout the sweep.
    settings.map = map.get();
    std::unique_ptr<RecordInput> records = openInput(input);
    checkSampleLists(options, *records);

    Outputs outputs;
    try {
        outputs.main.reset(new OutputFile(options.output, threads, level));
        if (!options.hbd.empty()) outputs.hbd.reset(new OutputFile(options.hbd, threads, level));
        for (OutputFile* output : {outputs.main.get(), outputs.hbd.get()}) {
            // The second pointer is null without --hbd, hence the test of output.
            if (options.sort && output) output->sortLines(headerLines(layout));
        }
        sweepInto(outputs, *records, settings, options, layout, threads, log);
        // Inside the try block, so that a failure to close or commit also ends in discard().
        outputs.close();
    } catch (...) {
        // Also when the reader of standard output went away: the other
        // output is as partial as the one it stopped reading.
        outputs.discard();
        noteSamples(log, *records);
        throw;
    }
    noteSamples(log, *records);
    // Reached only when the outputs are complete; a failed run reports its error without these
    // warnings.
    warnAfterSearch(options, layout, *records, log);
    return 0;
}

// Help and version come before every check, so they work beside options that would otherwise be
// refused. UsageError and InputError are left to main, which turns them into messages and status
// 1.
int run(int argc, char** argv, RunLog& log) {
    const Options options = parseOptions(argc, argv);
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    // Without arguments the help is an error message: it goes to standard error with status 1,
    // whereas --help prints it to standard output with status 0.
    if (argc <= 1) {
        std::fputs(helpText().c_str(), stderr);
        return 1;
    }
    if (!options.writeMap.empty() && options.toVcf.empty()) {
        throw UsageError{"--write-map needs --to-vcf: it writes the map of the converted panel"};
    }
    if (options.log == "-") {
        throw UsageError{"--log needs a file name: the run log goes to standard error when "
                         "that is a terminal"};
    }
    // Has to stay ahead of convert and runSearch, because both start the log, whose file is one of
    // the outputs checked here.
    checkOutputPaths(options);
    const int threads = threadsOf(options);
    if (threads > 1) shareMallocArenas();
    if (!options.toVcf.empty()) return convert(options, threads, log);
    return runSearch(options, threads, log);
}

}  // namespace

// Runs in two steps: the first does the work and yields a status, the second finishes the log with
// that status and yields the one the process returns. The log is made before the options are
// parsed, so a usage error can be recorded in it too.
int main(int argc, char** argv) {
    // A closed pipe is an EPIPE write error, which removes the other outputs'
    // temporary files before the run ends with status 141.
    std::signal(SIGPIPE, SIG_IGN);
    RunLog log(argc, argv);
    const auto fail = [&](const std::string& message) {
        complain(message);
        log.facts().error = message;
    };
    const int status = corvan::runProgram(
        [&] {
            // Both kinds of expected error end in the return of 1 below. Anything else leaves the
            // lambda and is up to runProgram, which gets fail to report it with.
            try {
                return run(argc, argv, log);
            } catch (const UsageError& e) {
                fail(e.message);
            } catch (const InputError& e) {
                fail(e.what());
            }
            return 1;
        },
        fail);
    return corvan::runProgram(
        [&] {
            try {
                // An error here is only printed, by complain and not by fail: the log that would
                // record it is the very thing that could not be finished. The run then returns 1
                // even if the search went well.
                return log.finish(status);
            } catch (const InputError& e) {
                complain(e.what());
            }
            return 1;
        },
        complain);
}
