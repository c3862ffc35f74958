// Writes a synthetic panel in MaCS text format to standard output, the same
// bytes for the same arguments on every platform: the random numbers come
// from a xoshiro256** generator seeded by splitmix64, and only integer
// arithmetic turns them into choices.
//
// Modes:
//   mosaic       every haplotype copies one of F founders and switches to
//                another now and then; sparse mutations change single alleles.
//                Haplotypes copying the same founder share long segments, so
//                matches are long and blocks large.
//   rare         every haplotype carries 0 except a few carriers per site,
//                which carry 1 + (site mod (t-1)): near-identical haplotypes,
//                huge blocks and few pairs that differ.
//   monomorphic  site k is allele k mod t nearly everywhere; a few carriers
//                per site carry (k + 1) mod t. Over t sites every allele holds
//                nearly all haplotypes once.
// The third field of a site line is its position in (0, 1), evenly spaced;
// the fourth the fraction of haplotypes whose code is not 0.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "random_numbers.h"

namespace {

const char kUsage[] =
    "usage: gen_panel --mode mosaic|rare|monomorphic -m M -n N -t T [options]\n"
    "Writes a panel of M haplotypes, N sites and allele codes 0 to T-1 in MaCS\n"
    "text format to standard output; code c is written as the byte '0' + c\n"
    "(1 <= T <= 79). The output depends only on the arguments.\n"
    "  --seed S           seed of the random numbers (default 1)\n"
    "  --founders F       mosaic: number of founders (default 8)\n"
    "  --switch-every W   mosaic: one founder switch per W sites of a haplotype\n"
    "                     on average (default 1000)\n"
    "  --mutate-every U   mosaic: one mutation per U haplotype-sites on average\n"
    "                     (default 5000)\n"
    "  --carriers C       rare, monomorphic: haplotypes per site that carry the\n"
    "                     other allele (default 2 for rare, 4 for monomorphic)\n";

const int kMaxAlleles = 79;  // '0' + 78 is '~', the last printable byte

struct Options {
    std::string mode;
    int M = -1;
    int N = -1;
    int t = -1;
    std::uint64_t seed = 1;
    int founders = 8;
    int switch_every = 1000;
    int mutate_every = 5000;
    int carriers = -1;  // -1: the mode's default
};

// The threshold below which a uniform 32-bit number falls with probability
// 1 / every (every = 1 gives 2^32: always).
std::uint64_t oneInThreshold(int every) {
    return (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(every);
}

// A number from 0 to count-1 other than `value`, uniform over the other
// count-1 (count >= 2): another founder, or another allele.
int otherThan(Random& random, int value, int count) {
    return (value + 1 + random.below(count - 1)) % count;
}

char alleleByte(int code) { return static_cast<char>('0' + code); }

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "gen_panel: %s\n%s", message.c_str(), kUsage);
    std::exit(1);
}

int parseInt(const char* text, const char* option) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 2147483647L)
        usageError(std::string("bad number for ") + option + ": " + text);
    return static_cast<int>(value);
}

std::uint64_t parseSeed(const char* text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        usageError(std::string("bad seed: ") + text);
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usageError("missing value after " + option);
        const char* value = argv[++i];
        if (option == "--mode")
            options.mode = value;
        else if (option == "-m")
            options.M = parseInt(value, "-m");
        else if (option == "-n")
            options.N = parseInt(value, "-n");
        else if (option == "-t")
            options.t = parseInt(value, "-t");
        else if (option == "--seed")
            options.seed = parseSeed(value);
        else if (option == "--founders")
            options.founders = parseInt(value, "--founders");
        else if (option == "--switch-every")
            options.switch_every = parseInt(value, "--switch-every");
        else if (option == "--mutate-every")
            options.mutate_every = parseInt(value, "--mutate-every");
        else if (option == "--carriers")
            options.carriers = parseInt(value, "--carriers");
        else
            usageError("unknown option " + option);
    }
    if (options.mode != "mosaic" && options.mode != "rare" && options.mode != "monomorphic")
        usageError("--mode must be mosaic, rare or monomorphic");
    if (options.M < 0 || options.N < 0 || options.t < 0) usageError("-m, -n and -t are required");
    if (options.t < 1 || options.t > kMaxAlleles) usageError("-t must be from 1 to 79");
    if (options.mode == "mosaic") {
        if (options.founders < 1 || options.switch_every < 1 || options.mutate_every < 1)
            usageError("--founders, --switch-every and --mutate-every must be at least 1");
    } else {
        if (options.carriers < 0) options.carriers = options.mode == "rare" ? 2 : 4;
        if (options.t < 2) usageError("rare and monomorphic panels need -t of at least 2");
        if (options.carriers > options.M) usageError("--carriers is larger than -m");
    }
    return options;
}

// The COMMAND: line names every parameter that shapes the panel, so the
// file tells how to make it again.
std::string commandText(const Options& o) {
    std::string text = "gen_panel --mode " + o.mode + " -m " + std::to_string(o.M) + " -n " +
                       std::to_string(o.N) + " -t " + std::to_string(o.t) + " --seed " +
                       std::to_string(o.seed);
    if (o.mode == "mosaic")
        text += " --founders " + std::to_string(o.founders) + " --switch-every " +
                std::to_string(o.switch_every) + " --mutate-every " +
                std::to_string(o.mutate_every);
    else
        text += " --carriers " + std::to_string(o.carriers);
    return text;
}

// Fills one site's haplotype field, one call per site in site order.
class SiteMaker {
public:
    SiteMaker(const Options& options, Random& random) : o_(options), random_(random) {
        if (o_.mode == "mosaic") startMosaic();
    }

    void fill(int site, std::vector<char>& field) {
        if (o_.mode == "mosaic")
            fillMosaic(site, field);
        else if (o_.mode == "rare")
            fillWithCarriers(field, 0, 1 + site % (o_.t - 1));
        else
            fillWithCarriers(field, site % o_.t, (site + 1) % o_.t);
    }

private:
    void startMosaic() {
        founder_alleles_.assign(o_.founders, std::vector<char>(o_.N));
        for (std::vector<char>& founder : founder_alleles_)
            for (char& allele : founder) allele = alleleByte(random_.below(o_.t));
        copied_.resize(o_.M);
        for (int& founder : copied_) founder = random_.below(o_.founders);
    }

    // One draw per haplotype-site decides both events: its low half a switch
    // (skipped at site 0), its high half a mutation.
    void fillMosaic(int site, std::vector<char>& field) {
        const std::uint64_t switch_below = oneInThreshold(o_.switch_every);
        const std::uint64_t mutate_below = oneInThreshold(o_.mutate_every);
        for (int h = 0; h < o_.M; ++h) {
            const std::uint64_t draw = random_.next();
            int& founder = copied_[h];
            if (site > 0 && o_.founders > 1 && (draw & 0xffffffffULL) < switch_below)
                founder = otherThan(random_, founder, o_.founders);
            char allele = founder_alleles_[founder][site];
            if (o_.t > 1 && (draw >> 32) < mutate_below)
                allele = alleleByte(otherThan(random_, allele - '0', o_.t));
            field[h] = allele;
        }
    }

    void fillWithCarriers(std::vector<char>& field, int common, int carried) {
        std::fill(field.begin(), field.end(), alleleByte(common));
        int placed = 0;
        while (placed < o_.carriers) {
            char& allele = field[random_.below(o_.M)];
            if (allele == alleleByte(carried)) continue;
            allele = alleleByte(carried);
            ++placed;
        }
    }

    const Options& o_;
    Random& random_;
    std::vector<std::vector<char>> founder_alleles_;  // [founder][site], as bytes
    std::vector<int> copied_;                         // the founder each haplotype copies now
};

double nonZeroFrequency(const std::vector<char>& field) {
    if (field.empty()) return 0.0;
    int non_zero = 0;
    for (char allele : field) non_zero += allele != '0';
    return static_cast<double>(non_zero) / static_cast<double>(field.size());
}

bool writePanel(const Options& options) {
    static char out_buffer[1 << 20];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    std::printf("COMMAND:\t%s\nSEED:\t%llu\n", commandText(options).c_str(),
                static_cast<unsigned long long>(options.seed));

    Random random(options.seed);
    SiteMaker maker(options, random);
    std::vector<char> field(options.M);
    for (int site = 0; site < options.N; ++site) {
        maker.fill(site, field);
        const double position = (site + 0.5) / options.N;
        std::printf("SITE:\t%d\t%.11f\t%.11f\t", site, position, nonZeroFrequency(field));
        std::fwrite(field.data(), 1, field.size(), stdout);
        std::putchar('\n');
    }
    std::printf("TOTAL_SAMPLES:\t%d\nTOTAL_SITES:\t%d\n", options.M, options.N);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (!writePanel(options)) {
        std::fprintf(stderr, "gen_panel: writing the panel failed: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
