#include "open_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "errors.h"
#include "macs_input.h"

// Exported by htslib, and declared in hfile.h only within hwrite, which
// grows its write buffer with it.
extern "C" int hfile_set_blksize(hFILE* fp, size_t bufsiz);

namespace corvan {

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

namespace {

// htslib reads a file in pieces of its file system's block size, 4 KB on
// most: a system call per 4 KB, half of them in the one thread that hands
// the compressed blocks out.
constexpr std::size_t kReadBuffer = 1 << 20;

void setReadBuffer(hFILE* hfile) {
    // Failing leaves the buffer as it was.
    (void)hfile_set_blksize(hfile, kReadBuffer);
}

// Whether uncompressed input starts with MaCS's COMMAND: line, though
// htslib does not take it for text: it holds a NUL byte, say, of which the
// MaCS reader can tell where.
bool startsLikeMacs(hFILE* hfile, const htsFormat& format) {
    char start[8];
    return format.compression == no_compression &&
           hpeek(hfile, start, sizeof start) == static_cast<ssize_t>(sizeof start) &&
           std::memcmp(start, "COMMAND:", sizeof start) == 0;
}

}  // namespace

std::unique_ptr<RecordInput> openInput(const InputSettings& settings) {
    // corvan-ibd says what is wrong in its own words, the same on any number
    // of threads; htslib's log lines would come first, and differ.
    hts_set_log_level(HTS_LOG_OFF);
    const std::string name = inputName(settings.path);
    struct stat status;
    if (settings.path != "-" && stat(settings.path.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        throw InputError("cannot open " + name + ": " + std::strerror(EISDIR));
    }
    hFILE* hfile = hopen(settings.path.c_str(), "r");
    if (!hfile) throw InputError("cannot open " + name + ": " + std::strerror(errno));
    setReadBuffer(hfile);
    htsFormat format;
    if (hts_detect_format2(hfile, settings.path.c_str(), &format) < 0) {
        const int error = errno;
        hclose_abruptly(hfile);
        throw InputError("error reading " + name + ": " + std::strerror(error));
    }
    if (format.format == vcf || format.format == bcf) {
        return openVcf(hfile, settings.path, name, settings.vcf);
    }
    if (format.format == text_format || startsLikeMacs(hfile, format)) {
        return openMacs(hfile, name, settings.macsChrom);
    }
    hclose_abruptly(hfile);
    if (format.format == empty_format) {
        throw InputError(name + ": the file is empty: give a phased VCF, BCF or MaCS file");
    }
    char* description = hts_format_description(&format);
    const std::string looks = description ? description : "unknown data";
    std::free(description);
    throw InputError(name + ": not VCF, BCF or MaCS text: it looks like " + looks);
}

}  // namespace corvan
