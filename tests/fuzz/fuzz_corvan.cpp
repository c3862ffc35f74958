// Fuzz target: the whole program on an arbitrary input file, held against
// the plain model. The first five bytes choose the command line (mode, which
// of -t, -m, -n are given, and small values for them and for -l); the rest is
// the panel, plain or gzip.
//
// The model runs with the dimensions given, and those left out taken from
// the panel as corvan takes them. When corvan accepts the panel (exit 0), its
// standard output must be the model's, byte for byte, banner included; the
// model must then accept the panel too. When corvan rejects it (exit 1), what
// it printed must be a beginning of what the model prints up to the fault.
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

struct ModelRun {
    std::string out;
    bool accepted = true;
    std::string fault;  // why the model rejected the panel
};

ModelRun runModel(const Command& command, const std::string& panel) {
    std::istringstream scan(panel);
    const plain_model::Dimensions found = plain_model::dimensionsOf(scan);
    const int t = command.tGiven ? command.t : found.t;
    const int M = command.mGiven ? command.M : found.M;
    const int N = command.nGiven ? command.N : found.N;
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

// Stands in for corvan's standard output and holds what it is given against
// the expected output as it comes, without keeping it: a run may print
// millions of lines.
class ExpectedOutput : public std::streambuf {
public:
    explicit ExpectedOutput(const std::string& expected) : expected_(expected) {}

    // Whether everything written so far is a beginning of the expected output.
    bool onTrack() const { return firstDifference_ == kNone; }
    bool complete() const { return onTrack() && written_ == expected_.size(); }
    std::size_t written() const { return written_; }
    std::size_t firstDifference() const { return firstDifference_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t count = static_cast<std::size_t>(n);
        if (onTrack()) {
            const std::size_t comparable = std::min(count, expected_.size() - written_);
            const char* differs =
                std::mismatch(s, s + comparable, expected_.begin() + written_).first;
            if (differs != s + count) firstDifference_ = written_ + (differs - s);
        }
        written_ += count;
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::string& expected_;
    std::size_t written_ = 0;
    std::size_t firstDifference_ = kNone;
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
    const ModelRun model = compared ? runModel(command, text) : ModelRun{};

    ExpectedOutput output(model.out);
    const int status = runCorvan(words, output);
    if (status != 0 && status != 1) fail(words, status, "an exit status other than 0 and 1");
    if (!readable) {
        if (status != 1) fail(words, status, "damaged gzip data accepted");
        return 0;
    }
    if (!compared) return 0;
    if (status == 0 && !model.accepted) {
        fail(words, status, "a panel accepted that the plain model rejects: " + model.fault);
    }
    if (!output.onTrack()) {
        fail(words, status,
             "the output differs from the plain model's at byte " +
                 std::to_string(output.firstDifference()));
    }
    if (status == 0 && !output.complete()) {
        fail(words, status,
             "the output stops at byte " + std::to_string(output.written()) + " of the plain "
             "model's " + std::to_string(model.out.size()));
    }
    return 0;
}
