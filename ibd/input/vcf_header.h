// What is wrong with the header of a VCF or BCF file that htslib refused,
// or read otherwise than the file says, in corvan-ibd's own words: htslib's
// own messages are not shown.
#ifndef CORVAN_VCF_HEADER_H
#define CORVAN_VCF_HEADER_H

#include <string>

#include <htslib/hts.h>
#include <htslib/vcf.h>

namespace corvan {

// The end of a message about a NUL byte where VCF text should be.
extern const char kNotVcfText[];

// Why htslib could not read the header of file, opened on path: told by
// the state of its reader and the line it read last, and where that is not
// enough, by the header read again (not from standard input).
std::string headerFault(const htsFile* file, const std::string& path);

// What is wrong with a header that htslib has read: a #CHROM line that it
// took to end at a NUL byte, or a sample name that is empty or holds a tab
// (which it makes of two tabs in a row); "" when nothing is.
std::string samplesFault(const htsFile* file, const bcf_hdr_t* header, const std::string& path);

}  // namespace corvan

#endif
