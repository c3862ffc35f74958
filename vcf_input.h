// Records from phased VCF, bgzipped VCF or BCF, read through htslib. The
// genotypes are taken from GT alone, decoded here rather than by htslib's
// general record parser: in the common case of single-digit phased
// genotypes a sample costs a few byte comparisons.
#ifndef CORVAN_VCF_INPUT_H
#define CORVAN_VCF_INPUT_H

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
    int threads = 1;               // for the decompression of BGZF input
};

// Opens the VCF or BCF whose bytes hfile reads (its format already told by
// its content) and reads its header; takes hfile over. path is the file
// name (for its index), name what messages call it. Throws InputError.
std::unique_ptr<RecordInput> openVcf(hFILE* hfile, const std::string& path,
                                     const std::string& name, const VcfOptions& options);

}  // namespace corvan

#endif
