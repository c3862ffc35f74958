// How corvan-ibd reads a VCF or BCF: the region, the samples kept, missing
// alleles, and the threads that decompress and parse it.
#ifndef CORVAN_VCF_OPTIONS_H
#define CORVAN_VCF_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace corvan {

struct VcfOptions {
    std::string region;            // CHROM or CHROM:BEG-END; empty for the whole file
    bool keepGiven = false;        // keep only the samples in keep
    std::vector<std::string> keep;
    std::vector<std::string> exclude;
    bool strictSamples = false;    // names of exclude the file lacks are an error
    bool missingAsRef = false;     // read "." as allele 0 instead of failing
    // For the decompression of BGZF input and, in VCF text without a
    // region, for the parsing of its records.
    int threads = 1;
    std::size_t blockBytes = 1 << 20;  // of text per block parsed on the threads
};

}  // namespace corvan

#endif
