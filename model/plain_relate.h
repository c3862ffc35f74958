// What two samples share, straight from the definition, for tests to hold
// corvan-relate against: base pair by base pair, the haplotype pairings whose
// segments cover it, and from them IBD1 or IBD2. Linear in the base pairs
// spanned and slow on purpose.
#ifndef CORVAN_MODEL_PLAIN_RELATE_H
#define CORVAN_MODEL_PLAIN_RELATE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvan_model {

// A genetic map of one chromosome: cM at increasing positions.
struct PlainMap {
    std::vector<int> bp;
    std::vector<double> cM;
};

// The cM at position: linear between the map positions around it, and
// beyond the ends with the rate of the end interval.
double plainCMAt(const PlainMap& map, int position);

struct PlainRelateSegment {
    std::string sample1;
    int hap1;  // 1 or 2
    std::string sample2;
    int hap2;
    std::string chrom;
    int start;
    int end;
};

enum class PlainSharing { none, ibd1, ibd2 };

// A maximal stretch of one sharing: base pairs start to end - 1, each of
// which stands for the stretch up to the next base pair.
struct PlainPiece {
    std::string chrom;
    int start;
    int end;
    PlainSharing sharing;
};

struct PlainPairSharing {
    int segments = 0;
    double ibd1CM = 0;
    double ibd2CM = 0;
    std::vector<PlainPiece> pieces;  // by chromosome in the order given, then position
};

// For each pair of samples (the smaller name first) with a segment, what it
// shares on the chromosomes of maps, taken in the order of chromosomes.
std::map<std::pair<std::string, std::string>, PlainPairSharing> plainSharing(
    const std::vector<PlainRelateSegment>& segments, const std::map<std::string, PlainMap>& maps,
    const std::vector<std::string>& chromosomes);

}  // namespace corvan_model

#endif
