/*
 * Opens a path, or standard input for "-", has htslib detect the format and passes the open handle
 * on to the VCF/BCF or the MaCS reader. Detection only peeks at the data, so the reader still
 * starts at the first byte. Any other content ends in an InputError that names the input.
 */
#include "open_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "errors.h"
#include "macs_input.h"

namespace corvan {

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::unique_ptr<RecordInput> openInput(const InputSettings& settings) {
    const std::string name = inputName(settings.path);
    struct stat status;
    // Opening a directory for reading can succeed and fail only at the first read, so it is caught
    // here. When stat itself fails, hopen below reports the reason.
    if (settings.path != "-" && stat(settings.path.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        throw InputError("cannot open " + name + ": " + std::strerror(EISDIR));
    }
    hFILE* hfile = hopen(settings.path.c_str(), "r");
    if (!hfile) throw InputError("cannot open " + name + ": " + std::strerror(errno));
    htsFormat format;
    if (hts_detect_format2(hfile, settings.path.c_str(), &format) < 0) {
        // Kept before the close, which may change errno.
        const int error = errno;
        hclose_abruptly(hfile);
        throw InputError("error reading " + name + ": " + std::strerror(error));
    }
    if (format.format == vcf || format.format == bcf) {
        return openVcf(hfile, settings.path, name, settings.vcf);
    }
    if (format.format == text_format) return openMacs(hfile, name, settings.macsChrom);
    hclose_abruptly(hfile);
    if (format.format == empty_format) {
        throw InputError(name + ": the file is empty: give a phased VCF, BCF or MaCS file");
    }
    // htslib leaves freeing this string to the caller, hence the copy before the free.
    char* description = hts_format_description(&format);
    const std::string looks = description ? description : "unknown data";
    std::free(description);
    throw InputError(name + ": not VCF, BCF or MaCS text: it looks like " + looks);
}

}  // namespace corvan
