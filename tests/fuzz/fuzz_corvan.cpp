// Fuzz target: the whole program on an arbitrary input file. The first five
// bytes choose the command line (mode, which of -t, -m, -n are given, and
// small values for them and for -l); the rest is the panel.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int corvan_main(int argc, char** argv);

namespace {

std::string panelPath;
int quiet = -1;

void writePanel(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(panelPath.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    panelPath = std::string(dir ? dir : "/tmp") + "/corvan-fuzz-" + std::to_string(getpid());
    quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t flags = data[0];
    std::vector<std::string> words = {"corvan", "-i", panelPath};
    if (flags & 1) words.push_back("-s");
    if (flags & 2) words.insert(words.end(), {"-t", std::to_string(data[1] % 10)});
    if (flags & 4) words.insert(words.end(), {"-m", std::to_string(data[2] % 24)});
    if (flags & 8)
        words.insert(words.end(), {"-n", std::to_string(static_cast<int>(data[3] % 24) - 2)});
    words.insert(words.end(), {"-l", std::to_string(static_cast<int>(data[4] % 24) - 3)});
    writePanel(data + 5, size - 5);

    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    optind = 0;  // getopt starts afresh
    const int savedErr = dup(STDERR_FILENO);
    dup2(quiet, STDERR_FILENO);
    const int status = corvan_main(static_cast<int>(words.size()), argv.data());
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    if (status != 0 && status != 1) std::abort();
    return 0;
}
