// Writes a copy of a clean two-allele panel with errors laid on it, as MaCS
// text that corvan-ibd reads: a subset of its records (array-like markers,
// by minor allele frequency and spacing), then the error models in order.
// The records are read through corvan-ibd's own input layer, so that their
// positions are the ones corvan-ibd gives them, and each is written at a
// position that corvan-ibd reads back as the same base pair. Beside the
// panel: the kept records' positions and the switch points of the phase
// switches, for scoring; on standard output, what each model did.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <htslib/bgzf.h>

#include "error_models.h"
#include "errors.h"
#include "open_input.h"

namespace {

// The command line becomes one Options value, which then drives a single pass over the input, one
// record at a time. A record that passes the frequency and spacing filters is copied into a row,
// changed in place by the ErrorInjector and handed to PanelWriter, while LinesFile objects take
// the positions and switches. The injector lives for the whole pass and gathers the counts printed
// at the end. Output files are closed explicitly before those counts appear, because a write
// failure may only show on closing; the destructors are there for early exits.
const char kUsage[] =
    "usage: inject_errors -i PANEL -o OUT.macs[.gz] [options] [MODEL...]\n"
    "Copies a two-allele panel (VCF, BCF or MaCS text) to MaCS text, keeping the\n"
    "records chosen, with the error models applied in order to each record:\n"
    "  flip:P    every allele flipped with probability P\n"
    "  geno:E    per genotype: homozygote to heterozygote E - (E/2)^2, to the other\n"
    "            homozygote (E/2)^2; heterozygote to homozygote E/2\n"
    "  switch:R  per sample R switch points per Mb, the haplotypes swapped from each on\n"
    "  --min-maf X        keep the records whose minor allele frequency is at least X\n"
    "                     (default 0: all)\n"
    "  --every K          ... and of those every K-th, from the first (default 1)\n"
    "  --seed N           seed of the models' random numbers (default 1)\n"
    "  --positions FILE   write the kept records' positions, one per line\n"
    "  --switches FILE    write the switches: sample, position of the record before,\n"
    "                     position of the first swapped record (needed with switch:R)\n"
    "A name ending in .gz is written as BGZF. Standard output gets the counts: the\n"
    "records read and written, and what each model did.\n";

// Any length at least the last position does; the largest keeps every
// position in [0, 1).
constexpr double kMacsLength = INT_MAX;

// An empty positions or switches path means that file is not wanted. The order of models is the
// order on the command line.
struct Options {
    std::string input;
    std::string output;
    std::string positions;
    std::string switches;
    double minMaf = 0;
    long long every = 1;
    unsigned long long seed = 1;
    std::vector<ErrorModel> models;
};

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "inject_errors: %s\n%s", message.c_str(), kUsage);
    std::exit(1);
}

// Accepts whatever strtod does, so 1e3 is a valid count. The test is written as !(value >= 0)
// rather than value < 0 so that NaN is refused too; text left over after the number, as in 5x, is
// also an error.
double numberArgument(const char* option, const char* text) {
    char* end;
    const double value = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !(value >= 0)) {
        usageError(std::string(option) + " takes a number of 0 or more, not '" + text + "'");
    }
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything without a leading dash is a model, so models and options may be mixed freely.
        // The value after an option is consumed further down and never reaches this test.
        if (arg[0] != '-') {
            try {
                options.models.push_back(parseErrorModel(arg));
            } catch (const std::invalid_argument& e) {
                usageError(e.what());
            }
            continue;
        }
        if (i + 1 == argc) usageError(arg + " needs a value");
        const char* value = argv[++i];
        if (arg == "-i") options.input = value;
        else if (arg == "-o") options.output = value;
        else if (arg == "--positions") options.positions = value;
        else if (arg == "--switches") options.switches = value;
        else if (arg == "--min-maf") options.minMaf = numberArgument("--min-maf", value);
        else if (arg == "--every") options.every = static_cast<long long>(numberArgument("--every", value));
        else if (arg == "--seed") options.seed = static_cast<unsigned long long>(numberArgument("--seed", value));
        else usageError("unknown option " + arg);
    }
    if (options.input.empty() || options.output.empty()) usageError("-i and -o are needed");
    // The value was parsed as a floating-point number and cut to an integer: 2.5 has become 2, and
    // 0.5 has become 0 and stops here. Zero must not pass, since the record loop takes a remainder
    // by it.
    if (options.every < 1) usageError("--every takes 1 or more");
    for (const ErrorModel& model : options.models) {
        if (model.kind == ErrorModel::Kind::phaseSwitch && options.switches.empty()) {
            usageError(model.text + " needs --switches, without which the panel cannot be scored");
        }
    }
    return options;
}

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The minor allele frequency, as the quotient of the two counts, so that
// 200 of 4000 is exactly the 0.05 of a command line.
bool frequentEnough(const unsigned char* codes, int haplotypes, double minMaf) {
    // Summing the codes counts the ones only because they are 0 or 1; the caller must have turned
    // away records with more than two alleles first. With 4000 haplotypes and 3800 ones, the minor
    // count is 200.
    int ones = 0;
    for (int h = 0; h < haplotypes; ++h) ones += codes[h];
    const int minor = ones < haplotypes - ones ? ones : haplotypes - ones;
    return static_cast<double>(minor) / haplotypes >= minMaf;
}

// Writes the panel in the order the format needs: the constructor writes the header, site() is
// called once per record, and finish() writes the totals and closes. Nothing may be written after
// finish().
class PanelWriter {
public:
    PanelWriter(const std::string& path, int haplotypes) : path_(path) {
        // Mode w1 compresses at the fastest level, wu writes plain bytes through the same BGZF
        // interface, so the other methods need not know which was chosen.
        file_ = bgzf_open(path.c_str(), endsWith(path, ".gz") ? "w1" : "wu");
        if (!file_) corvan::failedWriting(path);
        if (endsWith(path, ".gz")) bgzf_mt(file_, 4, 256);
        // The last number of the COMMAND line is the sequence length by which a reader multiplies
        // each position. It must be the same constant that site() divides by.
        char head[128];
        const int n = std::snprintf(head, sizeof head, "COMMAND:\tinject_errors %d %.0f\n",
                                    haplotypes, kMacsLength);
        write(head, static_cast<std::size_t>(n));
        // One buffer serves every site: 64 bytes for the fields before the alleles, then a byte
        // per haplotype and the line feed.
        line_.resize(static_cast<std::size_t>(haplotypes) + 64);
    }

    // corvan-ibd reads the position x as floor(x * length) + 1: the middle
    // of the base pair before it cannot round to another.
    void site(long long index, int position, const unsigned char* codes, int haplotypes) {
        // Position 100 is stored as 99.5 / length; multiplied back, it gives about 99.5, whose
        // floor plus 1 is 100. Seventeen significant digits let the double survive the trip
        // through text unchanged.
        const double x = (position - 0.5) / kMacsLength;
        const int n = std::snprintf(&line_[0], 64, "SITE:\t%lld\t%.17g\t0\t", index, x);
        // The alleles start on the terminating null of snprintf, so the line has no gap. It is
        // written by length and needs no terminator.
        char* alleles = &line_[static_cast<std::size_t>(n)];
        for (int h = 0; h < haplotypes; ++h) alleles[h] = static_cast<char>('0' + codes[h]);
        alleles[haplotypes] = '\n';
        write(line_.data(), static_cast<std::size_t>(n + haplotypes + 1));
    }

    void finish(int haplotypes, long long sites) {
        char tail[128];
        const int n = std::snprintf(tail, sizeof tail, "TOTAL_SAMPLES:\t%d\nTOTAL_SITES:\t%lld\n",
                                    haplotypes, sites);
        write(tail, static_cast<std::size_t>(n));
        const int closed = bgzf_close(file_);
        // Cleared before the result is checked, so that the destructor cannot close the handle a
        // second time if reporting the failure throws.
        file_ = nullptr;
        if (closed != 0) corvan::failedWriting(path_);
    }

    ~PanelWriter() {
        if (file_) bgzf_close(file_);
    }

private:
    void write(const char* bytes, std::size_t n) {
        if (bgzf_write(file_, bytes, n) != static_cast<ssize_t>(n)) corvan::failedWriting(path_);
    }

    std::string path_;
    BGZF* file_ = nullptr;
    std::string line_;
};

// A text file of lines written through stdio, or none when path is empty.
class LinesFile {
public:
    explicit LinesFile(const std::string& path) : path_(path) {
        if (!path.empty() && !(file_ = std::fopen(path.c_str(), "w"))) corvan::failedWriting(path);
    }
    ~LinesFile() {
        if (file_) std::fclose(file_);
    }
    FILE* get() const { return file_; }
    void close() {
        if (!file_) return;
        // The error flag has to be read while the stream is still open. fclose flushes what is
        // buffered and can fail by itself, so both results count.
        const bool failed = std::ferror(file_) != 0;
        const bool closeFailed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed || closeFailed) corvan::failedWriting(path_);
    }

private:
    std::string path_;
    FILE* file_ = nullptr;
};

// Prints one tab-separated line per model in command-line order, led by the model's own text,
// which tells apart two models of the same kind.
void printCounts(const ErrorInjector& injector) {
    for (std::size_t i = 0; i < injector.models(); ++i) {
        const ErrorCounts& c = injector.counts(i);
        const char* text = injector.model(i).text.c_str();
        switch (injector.model(i).kind) {
        case ErrorModel::Kind::flip:
            std::printf("%s\talleles\t%lld\tflipped\t%lld\n", text, c.alleles, c.flipped);
            break;
        case ErrorModel::Kind::geno:
            std::printf("%s\tgenotypes\t%lld\theterozygotes\t%lld\thom_to_het\t%lld\thom_to_hom\t%lld"
                        "\thet_to_hom\t%lld\n",
                        text, c.genotypes, c.heterozygotes, c.homToHet, c.homToHom, c.hetToHom);
            break;
        case ErrorModel::Kind::phaseSwitch:
            std::printf("%s\tswitches\t%lld\n", text, c.switches);
            break;
        }
    }
}

void injectErrors(const Options& options) {
    corvan::InputSettings settings;
    settings.path = options.input;
    std::unique_ptr<corvan::RecordInput> input = corvan::openInput(settings);
    // The first record is read before the loop because the sample and chromosome checks use it;
    // hence the do-while below, which handles this record before asking for another.
    if (!input->next()) throw corvan::InputError(options.input + ": no records");
    const int M = input->samples().haplotypes();
    // With two haplotypes per sample, 4000 haplotypes mean 2000 samples; 4000 haploid samples fail
    // the test. Rounding up admits an odd count, such as 5 haplotypes in 3 samples.
    if (input->samples().samples() != (M + 1) / 2) {
        throw corvan::InputError(options.input + ": haploid samples: the models take haplotypes 2s and 2s+1 "
                                 "as sample s");
    }
    const std::string chrom = input->chrom();
    ErrorInjector injector(options.models, options.seed, M);
    // Opened only after the checks above, so an input they refuse does not overwrite an existing
    // output.
    PanelWriter panel(options.output, M);
    LinesFile positions(options.positions);
    LinesFile switchLines(options.switches);
    std::vector<unsigned char> row(static_cast<std::size_t>(M));
    std::vector<PhaseSwitch> switches;
    long long read = 0, frequent = 0, written = 0;
    int last = 0;
    do {
        ++read;
        if (input->chrom() != chrom) throw corvan::InputError(options.input + ": more than one chromosome");
        if (input->alleles() > 2) {
            throw corvan::InputError(corvan::recordRef(options.input, chrom, input->position()) +
                                     "more than two alleles: only two-allele panels");
        }
        const unsigned char* codes = input->codes();
        // The short circuit matters: frequent advances only for records that pass the frequency
        // test, so spacing is counted among those. With --every 3, the passing records numbered 0,
        // 3 and 6 are kept. In a do-while, continue still runs input->next().
        if (!frequentEnough(codes, M, options.minMaf) || frequent++ % options.every != 0) continue;
        // The models change alleles in place, so they work on a copy of the reader's codes.
        // Dropped records never reach the injector and are absent from its counts.
        row.assign(codes, codes + M);
        switches.clear();
        injector.apply(row.data(), input->position(), switches);
        // Sites are numbered from 0 without gaps, whatever was dropped, and the final value of
        // written is the total for finish().
        panel.site(written++, input->position(), row.data(), M);
        last = input->position();
        if (positions.get()) std::fprintf(positions.get(), "%d\n", input->position());
        for (const PhaseSwitch& s : switches) {
            if (!switchLines.get()) continue;
            const std::string name(input->samples().name(s.sample));
            std::fprintf(switchLines.get(), "%s\t%d\t%d\n", name.c_str(), s.before, s.from);
        }
    } while (input->next());
    panel.finish(M, written);
    positions.close();
    switchLines.close();
    std::printf("haplotypes\t%d\nrecords_read\t%lld\nrecords_written\t%lld\nlast_position\t%d\n", M, read,
                written, last);
    printCounts(injector);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    try {
        injectErrors(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "inject_errors: %s\n", e.what());
        return 1;
    }
    // Buffered counts may fail to reach standard output only at this flush, so its result decides
    // the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
