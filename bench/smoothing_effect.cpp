// What corvan-ibd --robust's smoothing (ibd/search/smoothing.h) does to a
// panel with errors laid on it: the panel and its clean copy, written by
// inject_errors from the same records without phase switches, are read
// side by side; the markers of the robust mode are smoothed, and each
// allele compared with the clean one. Prints, tab-separated: the markers,
// the alleles, the alleles in error before and after the smoothing, those
// it set right and the right ones it changed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "open_input.h"
#include "smoothing.h"
#include "tolerant_markers.h"

namespace {

const char kUsage[] =
    "usage: smoothing_effect --clean CLEAN --noisy NOISY [--smooth N] [--smooth-support N]\n"
    "                        [--min-mac N]\n";

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "smoothing_effect: %s\n%s", message.c_str(), kUsage);
    std::exit(1);
}

struct Options {
    std::string clean, noisy;
    corvan::SmoothingSettings smoothing;
    int minMac = 2;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--clean") options.clean = value;
        else if (arg == "--noisy") options.noisy = value;
        else if (arg == "--smooth") options.smoothing.context = std::atoi(value);
        else if (arg == "--smooth-support") options.smoothing.support = std::atoi(value);
        else if (arg == "--min-mac") options.minMac = std::atoi(value);
        else if (arg == "--switch-support") options.smoothing.switchSupport = std::atoi(value);
        else usageError("unknown option " + arg);
    }
    if (argc % 2 == 0 || options.clean.empty() || options.noisy.empty()) {
        usageError("--clean and --noisy are needed");
    }
    if (options.smoothing.context < 1 || options.smoothing.context > corvan::kMaxSmoothingContext) {
        usageError("--smooth takes 1 to 64");
    }
    return options;
}

std::unique_ptr<corvan::RecordInput> open(const std::string& path) {
    corvan::InputSettings settings;
    settings.path = path;
    return corvan::openInput(settings);
}

struct Counts {
    long long markers = 0, alleles = 0, errorsBefore = 0, errorsAfter = 0, setRight = 0,
              madeWrong = 0;

    // The smoothed codes of a marker against its clean and noisy codes.
    void add(const unsigned char* clean, const unsigned char* noisy, const unsigned char* smoothed,
             int M) {
        ++markers;
        for (int h = 0; h < M; ++h) {
            ++alleles;
            errorsBefore += noisy[h] != clean[h];
            errorsAfter += smoothed[h] != clean[h];
            setRight += noisy[h] != clean[h] && smoothed[h] == clean[h];
            madeWrong += noisy[h] == clean[h] && smoothed[h] != clean[h];
        }
    }
};

// The markers' codes as read, kept until the smoother hands them back.
class Delay {
public:
    explicit Delay(int M) : M_(M) {}
    void push(const unsigned char* clean, const unsigned char* noisy) {
        rows_.emplace_back(clean, clean + M_);
        rows_.emplace_back(noisy, noisy + M_);
    }
    void pop(Counts& counts, const unsigned char* smoothed) {
        counts.add(rows_[0].data(), rows_[1].data(), smoothed, M_);
        rows_.pop_front();
        rows_.pop_front();
    }

private:
    int M_;
    std::deque<std::vector<unsigned char>> rows_;
};

int run(const Options& options) {
    const std::unique_ptr<corvan::RecordInput> clean = open(options.clean);
    const std::unique_ptr<corvan::RecordInput> noisy = open(options.noisy);
    if (!clean->next() || !noisy->next()) throw corvan::InputError("a panel holds no records");
    const int M = noisy->samples().haplotypes();
    if (clean->samples().haplotypes() != M) throw corvan::InputError("the panels differ in size");
    corvan::MarkerTest markers(options.minMac);
    corvan::Smoother smoother(M, options.smoothing, {});
    smoother.begin();
    Delay delay(M);
    Counts counts;
    do {
        if (clean->position() != noisy->position()) throw corvan::InputError("the records differ");
        if (!markers.isMarker(noisy->codes(), M, noisy->alleles())) continue;
        delay.push(clean->codes(), noisy->codes());
        if (const unsigned char* smoothed = smoother.push(noisy->codes())) delay.pop(counts, smoothed);
    } while (clean->next() && noisy->next());
    while (const unsigned char* smoothed = smoother.drain()) delay.pop(counts, smoothed);
    std::printf("markers\t%lld\talleles\t%lld\terrors_before\t%lld\terrors_after\t%lld\t"
                "set_right\t%lld\tmade_wrong\t%lld\n",
                counts.markers, counts.alleles, counts.errorsBefore, counts.errorsAfter,
                counts.setRight, counts.madeWrong);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smoothing_effect: %s\n", e.what());
        return 1;
    }
}
