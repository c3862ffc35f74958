// Writes a MaCS panel as phased VCF or BCF, with the samples and positions
// corvan-ibd reads it with, so that other tools see the same panel; and,
// when asked, a uniform PLINK map of its records.
#ifndef CORVAN_VCF_WRITER_H
#define CORVAN_VCF_WRITER_H

#include <string>

#include "ibd_input.h"

namespace corvan {

struct ConversionSettings {
    std::string vcfPath;  // .vcf plain, .vcf.gz (or .gz) BGZF, .bcf BCF
    std::string mapPath;  // empty: no map
    double cMPerMb = 1;
    int threads = 1;
};

// Writes every record of input. Allele i is written as the i-th of A, C, G,
// T, AA, AC, ... (REF A), since the panel has codes, not bases. Throws
// InputError for the input, OutputError for the outputs. Returns the
// number of records written.
long long writeVcf(RecordInput& input, const ConversionSettings& settings);

}  // namespace corvan

#endif
