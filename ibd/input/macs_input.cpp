#include "macs_input.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <streambuf>
#include <system_error>

#include <htslib/hfile.h>

#include "byte_source.h"
#include "errors.h"
#include "macs_lines.h"

namespace corvan {

namespace {

// An htslib file as a stream buffer for the byte source, which reads it in
// large pieces and inflates gzip itself.
class HFileBuffer : public std::streambuf {
public:
    explicit HFileBuffer(hFILE* file) : file_(file) {}
    // Of the file as it is, compressed or not: the share of its size read.
    long long bytesRead() const { return bytesRead_; }
    ~HFileBuffer() override {
        if (hclose(file_) != 0) {
            // Nothing more is read; a close error changes nothing.
        }
    }

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const ssize_t got = hread(file_, s, static_cast<std::size_t>(n));
        if (got < 0) {
            throw std::ios_base::failure("read", std::error_code(errno, std::system_category()));
        }
        bytesRead_ += got;
        return got;
    }

private:
    hFILE* file_;
    long long bytesRead_ = 0;
};

// The second argument of MaCS's command, "macs SAMPLES LENGTH ...": the
// length of the simulated region in base pairs; 0 when there is none.
double commandLength(const std::string& head) {
    const char* p = head.c_str() + 8;  // after "COMMAND:"
    std::string words[3];
    for (std::string& word : words) {
        while (*p == ' ' || *p == '\t') ++p;
        while (*p && *p != ' ' && *p != '\t') word += *p++;
    }
    char* end;
    const double length = std::strtod(words[2].c_str(), &end);
    if (words[2].empty() || *end != '\0' || !(length >= 1) || length > INT_MAX) return 0;
    return length;
}

class MacsRecords : public RecordInput {
public:
    MacsRecords(hFILE* hfile, const std::string& name, const std::string& chrom)
        : RecordInput(name), buffer_(hfile), source_(buffer_, name), reader_(source_, true) {
        chrom_ = chrom;
    }

    bool next() override;
    long long bytesRead() const override { return buffer_.bytesRead(); }
    std::vector<std::string> warnings() const override;
    bool isMacs() const override { return true; }

private:
    void start();
    void finishReading() const;
    void decodeCodes();
    void checkFields() const;
    int basePair(double x) const;
    [[noreturn]] void fail(const std::string& what) const {
        throw InputError(lineRef(name_, site_.line) + what);
    }

    HFileBuffer buffer_;
    ByteSource source_;
    SiteReader reader_;
    SiteLine site_;
    double length_ = 0;
    long long sites_ = 0;
    bool started_ = false;
};

bool MacsRecords::next() {
    const std::size_t capacity = started_ ? codes_.size() : static_cast<std::size_t>(-1);
    const bool got = reader_.nextSite(site_, capacity);
    if (!started_) {
        start();
        started_ = true;
    }
    if (!got) {
        finishReading();
        return false;
    }
    ++sites_;
    checkFields();
    if (site_.length != static_cast<long long>(codes_.size())) {
        fail("the haplotype field has " + std::to_string(site_.length) +
             " characters, but the first site has " + std::to_string(codes_.size()));
    }
    char* end;
    // strtod would stop at a NUL byte as at the field's end.
    if (site_.position.find('\0') != std::string::npos) {
        fail("a NUL byte in the position (the third field): the file is damaged there");
    }
    const double x = std::strtod(site_.position.c_str(), &end);
    if (site_.position.empty() || *end != '\0' || !(x >= 0 && x <= 1)) {
        fail("the position '" + site_.position + "' is not a number from 0 to 1");
    }
    const int bp = basePair(x);
    if (sites_ > 1 && bp <= position_) {
        if (position_ == INT_MAX) fail("the positions run past " + std::to_string(INT_MAX));
        position_ += 1;
    } else {
        position_ = bp;
    }
    decodeCodes();
    return true;
}

// A short line is named as such, before what its length implies.
void MacsRecords::checkFields() const {
    if (site_.fields < 5) {
        fail(fewFieldsMessage(site_.fields));
    }
}

int MacsRecords::basePair(double x) const {
    const double bp = std::floor(x * length_) + 1;
    return bp > INT_MAX ? INT_MAX : static_cast<int>(bp);
}

// What the first line says: MaCS text starts with its COMMAND: line, whose
// length the positions need.
void MacsRecords::start() {
    if (!reader_.hasCommandLine()) {
        if (!reader_.head().empty() || site_.line == 0) {
            std::string head = reader_.head().substr(0, 60);
            for (char& c : head) {
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) c = '?';
            }
            throw InputError(name_ + ": not VCF, BCF or MaCS text: its first line is '" + head +
                             "'");
        }
        throw InputError(name_ + ": the MaCS text has no COMMAND: line, whose second argument "
                         "(the length in bp) the positions need: add the line MaCS wrote");
    }
    if (reader_.head().find('\0') != std::string::npos) {
        throw InputError(lineRef(name_, 1) + "a NUL byte in the COMMAND: line: the file is damaged "
                         "there");
    }
    length_ = commandLength(reader_.head());
    if (length_ == 0) {
        throw InputError(lineRef(name_, 1) + "the COMMAND: line has no length in bp as the "
                         "second argument of macs (macs SAMPLES LENGTH ...)");
    }
    if (site_.line == 0) return;
    checkFields();
    if (site_.length == 0) fail("the first site has no haplotypes");
    if (site_.length > INT_MAX) fail("the haplotype field is too long");
    const int M = static_cast<int>(site_.length);
    codes_.assign(static_cast<std::size_t>(M), 0);
    for (int s = 0; 2 * s < M; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "S%d", s);
        samples_.add(name, 2 * s + 1 < M ? 2 : 1);
    }
}

// The input has ended: a site line that the end cuts, or a TOTAL_SITES:
// line that disagrees with the sites read, shows that the panel is
// incomplete. Any other line cut short is a warning, and then its count
// is not checked, as in corvan.
void MacsRecords::finishReading() const {
    if (reader_.cutLine() > 0) {
        if (reader_.cutInsideSite()) throw InputError(cutSiteMessage(name_, reader_.cutLine()));
        return;
    }
    if (reader_.totalSites() >= 0 && reader_.totalSites() != sites_) {
        throw InputError(totalSitesMessage(name_, sites_, reader_.totalSites()) +
                         ": the file is incomplete or damaged");
    }
}

void MacsRecords::decodeCodes() {
    const unsigned char* field = site_.field.data();
    unsigned char* codes = codes_.data();
    const int highest = decodeAlleles(field, codes, codes_.size());
    if (highest >= kMacsCodes) {
        for (std::size_t h = 0; h < codes_.size(); ++h) {
            if (codes[h] >= kMacsCodes) {
                fail("haplotype " + std::to_string(h) + " has the byte " +
                     std::to_string(field[h]) +
                     ", which no allele has: the codes are the characters from '0' to byte 127");
            }
        }
    }
    alleles_ = highest + 1;
}

std::vector<std::string> MacsRecords::warnings() const {
    std::vector<std::string> warnings;
    if (reader_.cutLine() > 0) {
        warnings.push_back(cutLineWarning(name_, reader_.cutLine()));
    } else if (reader_.totalSites() < 0) {
        warnings.push_back(noTotalSitesWarning(name_));
    }
    return warnings;
}

}  // namespace

std::unique_ptr<RecordInput> openMacs(hFILE* hfile, const std::string& name,
                                      const std::string& chrom) {
    // It is a column of the output.
    if (chrom.empty() || chrom.find_first_of("\t\n\r") != std::string::npos) {
        hclose_abruptly(hfile);
        throw InputError("--chrom needs a chromosome name without tabs or line ends, not '" +
                         chrom + "'");
    }
    return std::unique_ptr<RecordInput>(new MacsRecords(hfile, name, chrom));
}

}  // namespace corvan
