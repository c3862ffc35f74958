// Records from phased VCF, bgzipped VCF or BCF, read through htslib and
// decoded by a RecordDecoder.
#ifndef CORVAN_VCF_INPUT_H
#define CORVAN_VCF_INPUT_H

#include <memory>
#include <string>

#include "ibd_input.h"
#include "vcf_options.h"

struct hFILE;

namespace corvan {

// Opens the VCF or BCF whose bytes hfile reads (its format already told by
// its content) and reads its header; takes hfile over. path is the file
// name (for its index), name what messages call it. Throws InputError.
std::unique_ptr<RecordInput> openVcf(hFILE* hfile, const std::string& path,
                                     const std::string& name, const VcfOptions& options);

}  // namespace corvan

#endif
