// Fuzz target: the reading functions of the talpin module on an arbitrary
// input file, read to its end.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "talpin.h"

namespace {
std::string panelPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    panelPath = std::string(dir ? dir : "/tmp") + "/talpin-fuzz-" + std::to_string(getpid());
    // The panel file goes when the run ends.
    std::atexit([]() { std::remove(panelPath.c_str()); });
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(panelPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::ifstream input(panelPath);
    PanelReader reader;
    int calls = 0;
    try {
        // A site line with an empty haplotype field also gives an empty
        // result, so the counter tells whether the input went on.
        for (;;) {
            const int before = reader.curr_site_num;
            const bool empty = PanelReader::getIntNextSiteMACS(input, reader.curr_site_num).empty();
            if (empty && reader.curr_site_num == before) break;
            if (++calls > static_cast<int>(size) + 1) std::abort();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
