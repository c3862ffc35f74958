// corvan-ibd: shared haplotype segments in phased VCF, BCF or MaCS panels,
// with their lengths in cM from a genetic map, written in hap-ibd's .ibd
// layout. The sweep is corvan's engine (sweep.h); this file holds the
// command line.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include "output_file.h"
#include "parallel_sweep.h"
#include "progress.h"
#include "segment_search.h"
#include "segment_writer.h"
#include "thread_plan.h"
#include "vcf_writer.h"

using namespace corvan;

namespace {

const char kVersion[] = "corvan-ibd 0.1.0\n";

const char kHelpHead[] =
    "usage: corvan-ibd -i FILE [options]\n"
    "Finds the segments that haplotypes share in a phased panel: every maximal run of\n"
    "records at which two haplotypes carry the same allele and that meets every\n"
    "threshold given. Multi-allelic records are used as they are.\n"
    "\n"
    "Input\n"
    "  -i, --input FILE          phased VCF, bgzipped VCF or BCF, or MaCS text (plain or\n"
    "                            gzip), told by its content; - reads standard input\n"
    "      --chrom NAME          chromosome of MaCS input (default 1)\n"
    "      --region CHROM[:BEG-END]  only the records that start in this region (needs\n"
    "                            the file's .csi or .tbi index; default: all)\n"
    "      --samples FILE        keep only the samples named in FILE, one per line\n"
    "      --exclude-samples FILE  leave out the samples named in FILE\n"
    "      --missing-as-ref      read a missing allele as the reference allele, with a\n"
    "                            warning that counts them (default: an error)\n"
    "\n"
    "Map and thresholds\n"
    "      --map FILE            genetic map: PLINK (chrom id cM bp) or HapMap layout,\n"
    "                            plain or gzip (default: none; lengths in cM then assume\n"
    "                            1 cM per Mb)\n"
    "      --min-cm X            minimum length in cM (default 2 with --map; needs --map)\n"
    "      --min-bp N            minimum length in base pairs, end - start + 1 (default:\n"
    "                            none)\n"
    "      --min-sites N         minimum length in records (default: none)\n"
    "                            without --map, --min-bp or --min-sites is needed\n"
    "\n"
    "Mode and output\n"
    "      --set-maximal         each haplotype's set-maximal matches instead of all\n"
    "                            segments (default: all segments)\n"
    "      --tolerant            segments that survive genotyping and phasing errors:\n"
    "                            exact seeds on the markers, extended across short gaps\n"
    "                            of mismatches (default: exact segments); lengths in cM,\n"
    "                            site indices count the markers\n"
    "      --min-mac N           --tolerant: markers are the records whose second most\n"
    "                            frequent allele has at least N copies (default 2)\n"
    "      --min-seed X          --tolerant: a seed is an exact run of at least X cM\n"
    "                            (default 2) ...\n"
    "      --min-markers N       ... and N markers (default 100)\n"
    "      --max-gap N           --tolerant: an extension crosses mismatches within N bp\n"
    "                            of the first one; -1: no extension (default 1000)\n"
    "      --min-extend X        --tolerant: the run after the gap joins when it is at\n"
    "                            least X cM (default min(1, min-seed); at most min-seed)\n"
    "                            and ceil(N * X / min-seed) markers\n"
    "      --min-output X        --tolerant: write the extended segments of at least X cM\n"
    "                            (default 2)\n"
    "  -o, --output FILE         output file; a name ending in .gz is written as BGZF\n"
    "                            (default: standard output)\n"
    "      --format LAYOUT       ibd: sample1 hap1 sample2 hap2 chrom start end cM\n"
    "                            table: the same with a header line and start_site\n"
    "                            end_site sites start_cM end_cM; match: MATCH A B S E\n"
    "                            in haplotype and record indices (default ibd)\n"
    "      --hbd FILE            write the segments between the two haplotypes of one\n"
    "                            sample here, in the same layout (default: left out)\n"
    ;
// The --threads lines come between, from threadsHelp().
const char kHelpTail[] =
    "      --range-sites N       records per range of the threaded sweep (default: about\n"
    "                            2 MB of genotypes, from 64 to 256 records)\n"
    "      --block-bytes N       bytes of VCF text per block parsed on the threads; a\n"
    "                            line may run over several blocks (default 1048576)\n"
    "\n"
    "Conversion\n"
    "      --to-vcf FILE         write the MaCS input as phased VCF (.vcf), bgzipped VCF\n"
    "                            (.vcf.gz) or BCF (.bcf), then stop\n"
    "      --write-map FILE      with --to-vcf: also write a uniform PLINK map\n"
    "      --cm-per-mb X         the rate of that map (default 1)\n"
    "\n"
    "  -h, --help                this text\n"
    "      --version             the version\n";

std::string helpText() { return kHelpHead + threadsHelp() + kHelpTail; }

enum OptionCode {
    kChrom = 256,
    kRegion,
    kSamples,
    kExcludeSamples,
    kMissingAsRef,
    kMap,
    kMinCM,
    kMinBp,
    kMinSites,
    kSetMaximal,
    kFormat,
    kHbd,
    kThreads,
    kRangeSites,
    kBlockBytes,
    kToVcf,
    kWriteMap,
    kCMPerMb,
    kVersionOption,
    kTolerant,
    kMinMac,
    kMinSeed,
    kMinMarkers,
    kMaxGap,
    kMinExtend,
    kMinOutput,
};

const struct option kLongOptions[] = {
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"chrom", required_argument, nullptr, kChrom},
    {"region", required_argument, nullptr, kRegion},
    {"samples", required_argument, nullptr, kSamples},
    {"exclude-samples", required_argument, nullptr, kExcludeSamples},
    {"missing-as-ref", no_argument, nullptr, kMissingAsRef},
    {"map", required_argument, nullptr, kMap},
    {"min-cm", required_argument, nullptr, kMinCM},
    {"min-bp", required_argument, nullptr, kMinBp},
    {"min-sites", required_argument, nullptr, kMinSites},
    {"set-maximal", no_argument, nullptr, kSetMaximal},
    {"format", required_argument, nullptr, kFormat},
    {"hbd", required_argument, nullptr, kHbd},
    {"threads", required_argument, nullptr, kThreads},
    {"range-sites", required_argument, nullptr, kRangeSites},
    {"block-bytes", required_argument, nullptr, kBlockBytes},
    {"to-vcf", required_argument, nullptr, kToVcf},
    {"write-map", required_argument, nullptr, kWriteMap},
    {"cm-per-mb", required_argument, nullptr, kCMPerMb},
    {"version", no_argument, nullptr, kVersionOption},
    {"tolerant", no_argument, nullptr, kTolerant},
    {"min-mac", required_argument, nullptr, kMinMac},
    {"min-seed", required_argument, nullptr, kMinSeed},
    {"min-markers", required_argument, nullptr, kMinMarkers},
    {"max-gap", required_argument, nullptr, kMaxGap},
    {"min-extend", required_argument, nullptr, kMinExtend},
    {"min-output", required_argument, nullptr, kMinOutput},
    {nullptr, 0, nullptr, 0},
};

struct Options {
    InputSettings input;
    std::string samplesFile;
    std::string excludeFile;
    std::string map;
    const char* minCMText = nullptr;
    const char* minBpText = nullptr;
    const char* minSitesText = nullptr;
    const char* threadsText = nullptr;
    const char* rangeSitesText = nullptr;
    const char* blockBytesText = nullptr;
    const char* cMPerMbText = nullptr;
    bool setMaximal = false;
    bool tolerant = false;
    const char* minMacText = nullptr;
    const char* minSeedText = nullptr;
    const char* minMarkersText = nullptr;
    const char* maxGapText = nullptr;
    const char* minExtendText = nullptr;
    const char* minOutputText = nullptr;
    std::string output = "-";
    std::string format = "ibd";
    std::string hbd;
    std::string toVcf;
    std::string writeMap;
    bool help = false;
    bool version = false;
};

// A bad command line: the message is printed after the program's name.
struct UsageError {
    std::string message;
};

void complain(const std::string& message) {
    std::fprintf(stderr, "corvan-ibd: %s\n", message.c_str());
}

Options parseOptions(int argc, char** argv) {
    Options options;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":i:o:h", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'i': options.input.path = optarg; break;
            case 'o': options.output = optarg; break;
            case 'h': options.help = true; break;
            case kChrom: options.input.macsChrom = optarg; break;
            case kRegion: options.input.vcf.region = optarg; break;
            case kSamples: options.samplesFile = optarg; break;
            case kExcludeSamples: options.excludeFile = optarg; break;
            case kMissingAsRef: options.input.vcf.missingAsRef = true; break;
            case kMap: options.map = optarg; break;
            case kMinCM: options.minCMText = optarg; break;
            case kMinBp: options.minBpText = optarg; break;
            case kMinSites: options.minSitesText = optarg; break;
            case kSetMaximal: options.setMaximal = true; break;
            case kFormat: options.format = optarg; break;
            case kHbd: options.hbd = optarg; break;
            case kThreads: options.threadsText = optarg; break;
            case kRangeSites: options.rangeSitesText = optarg; break;
            case kBlockBytes: options.blockBytesText = optarg; break;
            case kToVcf: options.toVcf = optarg; break;
            case kWriteMap: options.writeMap = optarg; break;
            case kCMPerMb: options.cMPerMbText = optarg; break;
            case kVersionOption: options.version = true; break;
            case kTolerant: options.tolerant = true; break;
            case kMinMac: options.minMacText = optarg; break;
            case kMinSeed: options.minSeedText = optarg; break;
            case kMinMarkers: options.minMarkersText = optarg; break;
            case kMaxGap: options.maxGapText = optarg; break;
            case kMinExtend: options.minExtendText = optarg; break;
            case kMinOutput: options.minOutputText = optarg; break;
            case ':':
                throw UsageError{std::string("option ") + argv[optind - 1] +
                                 " needs an argument; see --help"};
            default:
                throw UsageError{std::string("unknown option ") + argv[optind - 1] +
                                 "; see --help"};
        }
    }
    if (optind < argc) {
        throw UsageError{std::string("unexpected argument '") + argv[optind] +
                         "': give the input with -i; see --help"};
    }
    return options;
}

// The whole of text as a number of the given kind, or a usage error.
double realOption(const char* option, const char* text, const char* what) {
    char* end;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !(value >= 0) || value > 1e12) {
        throw UsageError{std::string(option) + " needs " + what + " from 0 to 10^12, not '" +
                         text + "'"};
    }
    return value;
}

long long integerOption(const char* option, const char* text, long long low, long long high,
                        const char* what) {
    char* end;
    errno = 0;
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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    if (file.bad()) throw InputError("error reading the sample list " + path);
    return names;
}

Layout layoutOf(const std::string& format) {
    if (format == "ibd") return Layout::ibd;
    if (format == "table") return Layout::table;
    if (format == "match") return Layout::match;
    throw UsageError{"--format needs ibd, table or match, not '" + format + "'"};
}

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
    if (!options.setMaximal && !options.tolerant && !t.cMGiven && !t.bpGiven && !t.sitesGiven) {
        throw UsageError{"give a minimum length: --min-bp N or --min-sites N, or --map with "
                         "--min-cm X"};
    }
    return t;
}

// The tolerant mode's settings, checked against each other and against the
// options of the exact modes.
TolerantSettings toleranceOf(const Options& options) {
    const std::pair<const char*, const char*> given[] = {
        {"--min-mac", options.minMacText},       {"--min-seed", options.minSeedText},
        {"--min-markers", options.minMarkersText}, {"--max-gap", options.maxGapText},
        {"--min-extend", options.minExtendText}, {"--min-output", options.minOutputText},
    };
    TolerantSettings t;
    if (!options.tolerant) {
        for (const auto& option : given) {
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
        t.minSeedCM = realOption("--min-seed", options.minSeedText, "a length in cM");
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
    t.minExtendCM = std::min(1.0, t.minSeedCM);
    if (options.minExtendText) {
        t.minExtendCM = realOption("--min-extend", options.minExtendText, "a length in cM");
        if (t.minExtendCM > t.minSeedCM) {
            const std::string seed = options.minSeedText ? options.minSeedText : "2 (the default)";
            throw UsageError{"--min-extend " + std::string(options.minExtendText) +
                             " is longer than --min-seed " + seed +
                             ": an extension needs at most a seed's length"};
        }
    }
    if (options.minOutputText) {
        t.minOutputCM = realOption("--min-output", options.minOutputText, "a length in cM");
    }
    return t;
}

// The outputs of a run, removed again when it fails.
struct Outputs {
    std::unique_ptr<OutputFile> main;
    std::unique_ptr<OutputFile> hbd;

    void close() {
        main->close();
        if (hbd) hbd->close();
    }
    void discard() {
        if (main) main->discard();
        if (hbd) hbd->discard();
    }
};

// --to-vcf: the MaCS input as VCF or BCF, and perhaps its map.
int convert(const Options& options, int threads) {
    if (options.input.path.empty()) {
        throw UsageError{"missing -i: give the MaCS input to convert"};
    }
    std::unique_ptr<RecordInput> records = openInput(options.input);
    if (!records->isMacs()) {
        throw UsageError{"--to-vcf converts MaCS input, and " + records->name() +
                         " is already VCF or BCF"};
    }
    ConversionSettings settings;
    settings.vcfPath = options.toVcf;
    settings.mapPath = options.writeMap;
    settings.threads = threads;
    if (options.cMPerMbText) {
        settings.cMPerMb = realOption("--cm-per-mb", options.cMPerMbText, "a rate in cM per Mb");
    }
    writeVcf(*records, settings);
    for (const std::string& warning : records->warnings()) complain("warning: " + warning);
    return 0;
}

// More threads than cores would only take turns on them.
int threadsOf(const Options& options) {
    if (!options.threadsText) return 1;
    const int asked = static_cast<int>(
        integerOption("--threads", options.threadsText, 0, 1024, "a number of threads"));
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return asked == 0 ? cores : std::min(asked, cores);
}

int rangeSitesOf(const Options& options) {
    return options.rangeSitesText
               ? static_cast<int>(integerOption("--range-sites", options.rangeSitesText, 1,
                                                1 << 20, "a number of records"))
               : 0;
}

std::size_t blockBytesOf(const Options& options) {
    return options.blockBytesText
               ? static_cast<std::size_t>(integerOption("--block-bytes", options.blockBytesText, 1,
                                                        1 << 30, "a number of bytes"))
               : VcfOptions().blockBytes;
}

int runSearch(const Options& options, int threads) {
    const Layout layout = layoutOf(options.format);
    const TolerantSettings tolerance = toleranceOf(options);
    const Thresholds thresholds = thresholdsOf(options);
    const int rangeSites = rangeSitesOf(options);
    if (options.input.path.empty()) {
        throw UsageError{"missing -i: give the input file (VCF, BCF or MaCS; - for standard "
                         "input)"};
    }
    InputSettings input = options.input;
    input.vcf.threads = threads;
    input.vcf.blockBytes = blockBytesOf(options);
    if (!options.samplesFile.empty()) {
        input.vcf.keepGiven = true;
        input.vcf.keep = readNames(options.samplesFile);
    }
    if (!options.excludeFile.empty()) input.vcf.exclude = readNames(options.excludeFile);
    std::unique_ptr<GeneticMap> map;
    if (!options.map.empty()) map.reset(new GeneticMap(options.map));
    std::unique_ptr<RecordInput> records = openInput(input);

    Outputs outputs;
    try {
        outputs.main.reset(new OutputFile(options.output, threads));
        if (!options.hbd.empty()) outputs.hbd.reset(new OutputFile(options.hbd, threads));
        SegmentWriter writer(layout, records->samples(), outputs.main->buffer(),
                             outputs.hbd ? &outputs.hbd->buffer() : nullptr);
        SearchSettings settings;
        settings.thresholds = thresholds;
        settings.setMaximal = options.setMaximal;
        settings.tolerant = options.tolerant;
        settings.tolerance = tolerance;
        settings.map = map.get();
        settings.layout = layout;
        Progress progress(Progress::wanted(), "corvan-ibd", -1, "segments");
        SearchSummary summary;
        try {
            // The tolerant mode's chains span ranges: it sweeps on one thread
            // and reads and writes BGZF on the others.
            if (threads > 1 && !options.tolerant) {
                summary = findSegmentsInParallel(*records, settings, threadPlan(threads).sweeping,
                                                 rangeSites, outputs.main->buffer(),
                                                 outputs.hbd ? &outputs.hbd->buffer() : nullptr,
                                                 progress);
            } else {
                summary = findSegments(*records, settings, writer, progress);
            }
        } catch (const InputError&) {
            // Standard output keeps the whole lines found before the error
            // (the progress line goes with its destructor).
            writer.flush();
            throw;
        }
        progress.clear();
        writer.flush();
        outputs.close();
        // The match layout has no cM column; the tolerant mode's lengths
        // are in cM in every layout.
        if (!map && layout != Layout::match) {
            complain("warning: no --map: the cM column assumes 1 cM per Mb");
        } else if (!map && options.tolerant) {
            complain("warning: no --map: the lengths in cM assume 1 cM per Mb");
        }
        for (const std::string& warning : summary.warnings) complain("warning: " + warning);
        for (const std::string& warning : records->warnings()) complain("warning: " + warning);
        if (records->missingReplaced() > 0) {
            complain("warning: " + records->name() + ": " +
                     std::to_string(records->missingReplaced()) +
                     " missing alleles were read as the reference allele (--missing-as-ref)");
        }
    } catch (...) {
        // Also when the reader of standard output went away: the other
        // output is as partial as the one it stopped reading.
        outputs.discard();
        throw;
    }
    return 0;
}

int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    if (argc <= 1) {
        std::fputs(helpText().c_str(), stderr);
        return 1;
    }
    if (!options.writeMap.empty() && options.toVcf.empty()) {
        throw UsageError{"--write-map needs --to-vcf: it writes the map of the converted panel"};
    }
    const int threads = threadsOf(options);
    if (threads > 1) shareMallocArenas();
    if (!options.toVcf.empty()) return convert(options, threads);
    return runSearch(options, threads);
}

}  // namespace

int main(int argc, char** argv) {
    return corvan::runProgram(
        [&] {
            try {
                return run(argc, argv);
            } catch (const UsageError& e) {
                complain(e.message);
            } catch (const InputError& e) {
                complain(e.what());
            }
            return 1;
        },
        complain);
}
