#include "vcf_header.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <htslib/bgzf.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>

#include "deflate_decoder.h"

namespace corvan {

const char kNotVcfText[] = "the file is damaged there, or is not VCF text";

namespace {

// The fault of the sample names of a #CHROM line that htslib refuses, or ""
// when there is none: an empty name, or a name given twice. The columns are
// tab-separated, the samples from the tenth.
std::string sampleNamesFault(const std::string& line) {
    std::unordered_map<std::string_view, int> columns;
    int column = 1;
    for (std::size_t begin = 0;; ++column) {
        const std::size_t end = std::min(line.find('\t', begin), line.size());
        if (column >= 10) {
            const std::string_view name(line.data() + begin, end - begin);
            if (name.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) {
                return "the #CHROM line has an empty sample name in column " +
                       std::to_string(column) + ": two tabs in a row, or one at its end?";
            }
            const auto added = columns.emplace(name, column);
            if (!added.second) {
                return "sample '" + std::string(name) +
                       "' appears twice in the #CHROM line (columns " +
                       std::to_string(added.first->second) + " and " + std::to_string(column) + ")";
            }
        }
        if (end == line.size()) return "";
        begin = end + 1;
    }
}

// The #CHROM line of the header of the BCF file at path, read again; ""
// when it cannot be.
std::string bcfChromLine(const std::string& path) {
    if (path == "-") return "";
    BGZF* bgzf = bgzf_open(path.c_str(), "r");
    if (!bgzf) return "";
    unsigned char head[9];  // "BCF\2\2" and the length of the text
    std::string text;
    if (bgzf_read(bgzf, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
        std::memcmp(head, "BCF\2", 4) == 0) {
        const std::uint32_t length = littleEndian32(head + 5);
        if (length < (1u << 30)) {
            text.resize(length);
            if (bgzf_read(bgzf, &text[0], length) != static_cast<ssize_t>(length)) text.clear();
        }
    }
    bgzf_close(bgzf);
    std::size_t begin = text.compare(0, 6, "#CHROM") == 0 ? 0 : text.find("\n#CHROM");
    if (begin == std::string::npos) return "";
    if (text[begin] == '\n') ++begin;
    return text.substr(begin, text.find_first_of(std::string("\n\0", 2), begin) - begin);
}

// The #CHROM line as htslib has read it: in VCF text the line it read last.
std::string chromLine(const htsFile* file, const std::string& path) {
    if (file->format.format == bcf) return bcfChromLine(path);
    const kstring_t& last = file->line;
    return last.s ? std::string(last.s, last.l) : std::string();
}

// The number of the first line of the header of the VCF text at path that
// holds a NUL byte, at which htslib's parser stops, read again; 0 when none
// does, or the file cannot be read again.
long long headerLineWithNul(const std::string& path) {
    if (path == "-") return 0;
    htsFile* file = hts_open(path.c_str(), "r");
    if (!file) return 0;
    kstring_t line{0, 0, nullptr};
    long long number = 0;
    long long found = 0;
    while (found == 0 && hts_getline(file, KS_SEP_LINE, &line) >= 0) {
        ++number;
        if (line.l == 0) continue;
        if (line.s[0] != '#') break;
        if (std::memchr(line.s, '\0', line.l)) found = number;
        if (line.l < 2 || line.s[1] != '#') break;
    }
    free(line.s);
    hts_close(file);
    return found;
}

}  // namespace

std::string headerFault(const htsFile* file, const std::string& path) {
    const bool binary = file->format.format == bcf;
    if (file->format.compression != no_compression) {
        const BGZF* bgzf = file->fp.bgzf;
        if (bgzf->no_eof_block) {
            return "the file ends without BGZF's end-of-file block in the header: it is probably "
                   "truncated";
        }
        if (bgzf->errcode != 0) return "the file is damaged or truncated (in the header)";
    }
    const std::string line = chromLine(file, path);
    if (line.compare(0, 6, "#CHROM") == 0) {
        const std::string fault = sampleNamesFault(line);
        if (!fault.empty()) return fault;
        if (binary) return "the BCF header is damaged";
        const long long nul = headerLineWithNul(path);
        if (nul > 0) return "a NUL byte in line " + std::to_string(nul) + ": " + kNotVcfText;
        return "the VCF header is damaged before its #CHROM line";
    }
    if (binary) return "the BCF header is damaged";
    if (!line.empty() && line[0] != '#') {
        return "the header has no #CHROM line before the first record: a VCF header ends with "
               "the #CHROM line, which names the samples";
    }
    return "the header ends before its #CHROM line: the file is cut short, or is not VCF";
}

std::string samplesFault(const htsFile* file, const bcf_hdr_t* header, const std::string& path) {
    if (file->format.format != bcf) {
        const kstring_t& line = file->line;
        const void* nul = line.s ? std::memchr(line.s, '\0', line.l) : nullptr;
        if (nul) {
            const char* text = line.s;
            const int column =
                1 + static_cast<int>(std::count(text, static_cast<const char*>(nul), '\t'));
            return "a NUL byte in the #CHROM line (column " + std::to_string(column) +
                   "): " + kNotVcfText;
        }
    }
    for (int s = 0; s < bcf_hdr_nsamples(header); ++s) {
        const char* sample = header->samples[s];
        if (*sample != '\0' && !std::strchr(sample, '\t')) continue;
        const std::string fault = sampleNamesFault(chromLine(file, path));
        return fault.empty() ? "the #CHROM line has an empty sample name" : fault;
    }
    return "";
}

}  // namespace corvan
