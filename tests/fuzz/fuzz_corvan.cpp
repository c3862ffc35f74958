// Fuzz target: the whole program on an arbitrary input file, held against
// the plain model. The first five bytes choose the command line (mode, which
// of -t, -m, -n are given, and small values for them and for -l); the rest is
// the panel, plain or gzip.
//
// The model runs with the dimensions given, and those left out taken from
// the panel as corvan takes them. When corvan accepts the panel (exit 0), its
// standard output must be the model's, byte for byte, banner included; the
// model must then accept the panel too. When corvan rejects it (exit 1), the
// model must reject it too (or the panel end inside a site line with -n left
// out, or have fields of several lengths with -m left out, which the model
// does not hold against it), and what corvan printed must be a beginning of
// what the model prints, with no site taken for the last, up to the fault.
// Any other exit status, or a difference, aborts.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "plain_model.h"

int corvan_main(int argc, char** argv);

namespace {

// The model's quadratic steps stay quick on panels up to this size, which
// holds every plain input of the length limit in run.sh; a larger panel
// (from gzip data) is only run.
constexpr std::size_t kLargestComparedPanel = 8192;

std::string panelPath;
int quiet = -1;

struct Command {
    bool setMax = false;
    bool tGiven = false, mGiven = false, nGiven = false;
    int t = 0, M = 0, N = 0, L = 0;
};

Command commandOf(const std::uint8_t* head) {
    Command command;
    command.setMax = head[0] & 1;
    command.tGiven = head[0] & 2;
    command.mGiven = head[0] & 4;
    command.nGiven = head[0] & 8;
    command.t = head[1] % 10;
    command.M = head[2] % 24;
    command.N = static_cast<int>(head[3] % 24) - 2;
    command.L = static_cast<int>(head[4] % 24) - 3;
    return command;
}

std::vector<std::string> wordsOf(const Command& command) {
    std::vector<std::string> words = {"corvan", "-i", panelPath};
    if (command.setMax) words.push_back("-s");
    if (command.tGiven) words.insert(words.end(), {"-t", std::to_string(command.t)});
    if (command.mGiven) words.insert(words.end(), {"-m", std::to_string(command.M)});
    if (command.nGiven) words.insert(words.end(), {"-n", std::to_string(command.N)});
    words.insert(words.end(), {"-l", std::to_string(command.L)});
    return words;
}

void writePanel(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(panelPath.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

// The text of gzip data of one or more members, one after another as bgzip
// writes them; false when the data is damaged or ends inside a member.
bool gunzip(const std::uint8_t* data, std::size_t size, std::string& text) {
    z_stream zip{};
    if (inflateInit2(&zip, 16 + MAX_WBITS) != Z_OK) std::abort();
    zip.next_in = const_cast<Bytef*>(data);
    zip.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        char piece[4096];
        zip.next_out = reinterpret_cast<Bytef*>(piece);
        zip.avail_out = sizeof piece;
        status = inflate(&zip, Z_NO_FLUSH);
        text.append(piece, sizeof piece - zip.avail_out);
        if (status == Z_STREAM_END && zip.avail_in > 0) {
            inflateReset(&zip);
            status = Z_OK;
        }
    }
    inflateEnd(&zip);
    return status == Z_STREAM_END;
}

// The text that the model reads: the panel's bytes, or what they inflate to
// when they start a gzip stream; false when that stream is damaged.
bool panelText(const std::uint8_t* panel, std::size_t size, std::string& text) {
    if (size < 2 || panel[0] != 0x1f || panel[1] != 0x8b) {
        text.assign(reinterpret_cast<const char*>(panel), size);
        return true;
    }
    return gunzip(panel, size, text);
}

// Whether the text ends inside a line that is, or may yet be, a site line:
// one that is "SITE:" or a beginning of it, or starts with "SITE:" and a
// tab. The model drops a last line without a line feed, as corvan does any
// other; but when the end of the input decides which site is the last (no
// -n), corvan rejects the panel there, since it cannot tell which site is.
bool endsInsideSiteLine(const std::string& text) {
    const std::size_t lineFeed = text.rfind('\n');
    const std::string last = text.substr(lineFeed == std::string::npos ? 0 : lineFeed + 1);
    const std::string tag = "SITE:";
    if (last.empty()) return false;
    if (last.size() <= tag.size()) return tag.compare(0, last.size(), last) == 0;
    return last.compare(0, tag.size() + 1, tag + "\t") == 0;
}

struct ModelRun {
    std::string out;
    bool accepted = true;
    std::string fault;  // why the model rejected the panel
};

ModelRun runModel(const Command& command, const std::string& panel, int t, int M, int N) {
    std::istringstream in(panel);
    std::ostringstream out;
    ModelRun run;
    try {
        if (command.setMax) {
            out << "Compute set max matches...\n";
            plain_model::setMaxMatches(in, out, t, M, N);
        } else {
            plain_model::longMatches(in, out, t, command.L, M, N);
        }
    } catch (const std::invalid_argument& e) {
        run.accepted = false;
        run.fault = e.what();
    }
    run.out = out.str();
    return run;
}

// What the model prints for the panel: all that corvan must print when it
// accepts the panel, and, with no site taken for the last, what corvan's
// output must be a beginning of when it rejects the panel. (A fault ends
// the panel without a last site: without -n, corvan cannot know which site
// would have been the last; with -n, it stops before the lines of site
// N - 1, which come last.)
struct Expected {
    ModelRun whole;
    ModelRun beforeFault;
};

Expected expectedOutput(const Command& command, const std::string& panel) {
    std::istringstream scan(panel);
    const plain_model::Dimensions found = plain_model::dimensionsOf(scan);
    const int t = command.tGiven ? command.t : found.t;
    const int M = command.mGiven ? command.M : found.M;
    Expected expected;
    expected.whole = runModel(command, panel, t, M, command.nGiven ? command.N : found.N);
    if (expected.whole.accepted && !command.nGiven && endsInsideSiteLine(panel)) {
        expected.whole.accepted = false;
        expected.whole.fault = "the input ends inside a site line";
    }
    if (expected.whole.accepted && !command.mGiven && !found.fieldsOfOneLength) {
        expected.whole.accepted = false;
        expected.whole.fault = "a haplotype field of another length than the first site's";
    }
    expected.beforeFault =
        command.nGiven ? expected.whole : runModel(command, panel, t, M, found.N + 1);
    return expected;
}

// Whether a text that comes in pieces is a beginning of an expected one.
class Agreement {
public:
    explicit Agreement(const std::string& expected) : expected_(expected) {}

    // Holds the piece s of count bytes, at offset at of the text, against
    // the expected text.
    void take(const char* s, std::size_t count, std::size_t at) {
        if (!holds()) return;
        const std::size_t comparable = std::min(count, expected_.size() - at);
        const char* differs = std::mismatch(s, s + comparable, expected_.begin() + at).first;
        if (differs != s + count) firstDifference_ = at + static_cast<std::size_t>(differs - s);
    }
    bool holds() const { return firstDifference_ == kNone; }
    std::size_t firstDifference() const { return firstDifference_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::string& expected_;
    std::size_t firstDifference_ = kNone;
};

// Stands in for corvan's standard output and holds what it is given against
// both expected outputs as it comes, without keeping it: a run may print
// millions of lines.
class CheckedOutput : public std::streambuf {
public:
    explicit CheckedOutput(const Expected& expected)
        : whole(expected.whole.out), beforeFault(expected.beforeFault.out) {}

    Agreement whole;
    Agreement beforeFault;
    std::size_t written = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t count = static_cast<std::size_t>(n);
        whole.take(s, count, written);
        beforeFault.take(s, count, written);
        written += count;
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }
};

// Runs corvan with its standard output going to output and its standard
// error silenced; returns its exit status.
int runCorvan(std::vector<std::string> words, std::streambuf& output) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    optind = 0;  // getopt starts afresh
    std::streambuf* const savedOut = std::cout.rdbuf(&output);
    const int savedErr = dup(STDERR_FILENO);
    dup2(quiet, STDERR_FILENO);
    const int status = corvan_main(static_cast<int>(words.size()), argv.data());
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    std::cout.rdbuf(savedOut);
    return status;
}

[[noreturn]] void fail(const std::vector<std::string>& words, int status, const std::string& why) {
    std::string line;
    for (const std::string& word : words) line += word + " ";
    std::fprintf(stderr, "%s(exit status %d): %s\n", line.c_str(), status, why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    panelPath = std::string(dir ? dir : "/tmp") + "/corvan-fuzz-" + std::to_string(getpid());
    // The panel file goes when the run ends.
    std::atexit([]() { std::remove(panelPath.c_str()); });
    quiet = open("/dev/null", O_WRONLY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const Command command = commandOf(data);
    const std::vector<std::string> words = wordsOf(command);
    const std::uint8_t* const panel = data + 5;
    const std::size_t panelSize = size - 5;
    writePanel(panel, panelSize);

    std::string text;
    const bool readable = panelText(panel, panelSize, text);
    const bool compared = readable && text.size() <= kLargestComparedPanel;
    const Expected expected = compared ? expectedOutput(command, text) : Expected{};

    CheckedOutput output(expected);
    const int status = runCorvan(words, output);
    if (status != 0 && status != 1) fail(words, status, "an exit status other than 0 and 1");
    if (!readable) {
        if (status != 1) fail(words, status, "damaged gzip data accepted");
        return 0;
    }
    if (!compared) return 0;
    if (status == 1) {
        if (expected.whole.accepted) {
            fail(words, status, "a panel rejected that the plain model accepts");
        }
        if (!output.beforeFault.holds()) {
            fail(words, status,
                 "the output differs from the plain model's lines before the fault at byte " +
                     std::to_string(output.beforeFault.firstDifference()));
        }
        return 0;
    }
    if (!expected.whole.accepted) {
        fail(words, status, "a panel accepted that the plain model rejects: " + expected.whole.fault);
    }
    if (!output.whole.holds()) {
        fail(words, status,
             "the output differs from the plain model's at byte " +
                 std::to_string(output.whole.firstDifference()));
    }
    if (output.written != expected.whole.out.size()) {
        fail(words, status,
             "the output stops at byte " + std::to_string(output.written) + " of the plain model's " +
                 std::to_string(expected.whole.out.size()));
    }
    return 0;
}
