// Random small phased panels for corvan-ibd's black-box tests: several
// chromosomes, haploid and diploid samples, multi-allelic records, equal
// positions, haplotypes copied from a few founders with switches and noise,
// and random maps (reached and overshot at both ends), written as VCF and
// BCF text with their map, and the .ibd lines of a model's segments.
#ifndef CORVAN_TESTS_RANDOM_VCF_CASE_H
#define CORVAN_TESTS_RANDOM_VCF_CASE_H

#include <string>
#include <vector>

#include "panel_shape.h"
#include "plain_segments.h"
#include "random.h"

namespace corvan::testing {

struct Sample {
    std::string name;
    int ploidy;
    int firstHaplotype;
};

struct MapPoints {
    std::vector<int> bp;
    std::vector<double> cM;
};

struct Chromosome {
    std::string vcfName;  // as the VCF writes it
    std::string mapName;  // as the map writes it: with or without "chr"
    corvan_model::PlainPanel panel;
    std::vector<int> alleles;
    MapPoints map;
};

struct VcfCase {
    std::vector<Sample> samples;
    int M = 0;
    std::vector<Chromosome> chromosomes;
    bool withMap = false;
    int unphasedOdds = 6;  // as in its shape
};

VcfCase randomVcfCase(Random& random, const PanelShape& shape);
std::string vcfText(Random& random, const VcfCase& c);
std::string mapText(const VcfCase& c);

// The model's segments of each chromosome as .ibd lines, sorted: those
// between two samples in ibd, those within one sample in hbd.
void ibdLines(const VcfCase& c,
              const std::vector<std::vector<corvan_model::PlainSegment>>& segments,
              std::vector<std::string>& ibd, std::vector<std::string>& hbd);

std::vector<std::string> sortedLines(const std::string& text);

// The VCF rewritten as BCF by htslib; false when htslib fails.
bool writeBcf(const std::string& vcf, const std::string& bcf);

// Removes out.ibd and out.hbd from dir, so that no run passes on another's
// output.
void removeOutputs(const std::string& dir);

// Writes the case into dir as panel.vcf, panel.bcf and panel.map, then runs
// program there on the VCF and on the BCF, each with "-i", the file, "-o
// out.ibd --hbd out.hbd" and the options, each run's outputs removed first.
// What went wrong (with the run, the panel and the map), or "" when both
// runs wrote exactly the lines of the segments.
std::string vcfAndBcfDifferences(
    const std::string& program, const std::string& dir, Random& random, const VcfCase& c,
    const std::vector<std::string>& options,
    const std::vector<std::vector<corvan_model::PlainSegment>>& segments);

}  // namespace corvan::testing

#endif
