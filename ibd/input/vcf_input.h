// Records from phased VCF, bgzipped VCF or BCF, read through htslib and
// decoded by a RecordDecoder.
#ifndef CORVAN_VCF_INPUT_H
#define CORVAN_VCF_INPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ibd_input.h"

struct hFILE;

namespace corvan {

struct VcfOptions {
    std::string region;            // CHROM or CHROM:BEG-END; empty for the whole file
    bool keepGiven = false;        // keep only the samples in keep
    std::vector<std::string> keep;
    std::vector<std::string> exclude;
    bool missingAsRef = false;     // read "." as allele 0 instead of failing
    // For the decompression of BGZF input and, in VCF text without a
    // region, for the parsing of its records.
    int threads = 1;
    std::size_t blockBytes = 1 << 20;  // of text per block parsed on the threads
};

// Opens the VCF or BCF whose bytes hfile reads (its format already told by
// its content) and reads its header; takes hfile over. path is the file
// name (for its index), name what messages call it. Throws InputError.
std::unique_ptr<RecordInput> openVcf(hFILE* hfile, const std::string& path,
                                     const std::string& name, const VcfOptions& options);

}  // namespace corvan

#endif
