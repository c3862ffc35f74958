/*
 * Adds up, for each pair of samples, the genetic length over which their segments join one or both
 * of their haplotypes. plainSharing groups the segments by pair, then walks each chromosome one
 * base pair at a time and asks sharingAt which haplotype pairings cover that position. The cM that
 * plainCMAt finds between that base pair and the next goes to the IBD1 or IBD2 total, and the step
 * extends the last piece or opens a new one.
 */
#include "plain_relate.h"

#include <algorithm>

namespace corvan_model {

double plainCMAt(const PlainMap& map, int position) {
    // The scan stops at the last interval: with bp {100, 200, 400}, position 500 still uses 200 to
    // 400, and position 50 stays at i = 0. The map needs at least two positions, since i + 1 is
    // read in every case.
    std::size_t i = 0;
    while (i + 2 < map.bp.size() && map.bp[i + 1] <= position) ++i;
    const double rate = (map.cM[i + 1] - map.cM[i]) / (map.bp[i + 1] - map.bp[i]);
    return map.cM[i] + rate * (static_cast<double>(position) - map.bp[i]);
}

namespace {

// Whether the covered pairings (covered[a][b]: haplotype a + 1 of the first
// sample with haplotype b + 1 of the second) join each haplotype of each
// sample to a different haplotype of the other.
bool bothHaplotypes(const bool covered[2][2]) {
    return (covered[0][0] && covered[1][1]) || (covered[0][1] && covered[1][0]);
}

PlainSharing sharingAt(const std::vector<PlainRelateSegment>& segments, const std::string& first,
                       const std::string& chrom, int bp) {
    bool covered[2][2] = {{false, false}, {false, false}};
    bool any = false;
    for (const PlainRelateSegment& s : segments) {
        if (s.chrom != chrom || bp < s.start || bp >= s.end) continue;
        // A segment may name the two samples in either order; first's haplotype picks the row
        // either way.
        const bool inOrder = s.sample1 == first;
        covered[(inOrder ? s.hap1 : s.hap2) - 1][(inOrder ? s.hap2 : s.hap1) - 1] = true;
        any = true;
    }
    if (bothHaplotypes(covered)) return PlainSharing::ibd2;
    return any ? PlainSharing::ibd1 : PlainSharing::none;
}

}  // namespace

std::map<std::pair<std::string, std::string>, PlainPairSharing> plainSharing(
    const std::vector<PlainRelateSegment>& segments, const std::map<std::string, PlainMap>& maps,
    const std::vector<std::string>& chromosomes) {
    std::map<std::pair<std::string, std::string>, std::vector<PlainRelateSegment>> byPair;
    for (const PlainRelateSegment& s : segments) {
        byPair[std::minmax(s.sample1, s.sample2)].push_back(s);
    }
    std::map<std::pair<std::string, std::string>, PlainPairSharing> result;
    for (const auto& [pair, own] : byPair) {
        PlainPairSharing& sharing = result[pair];
        sharing.segments = static_cast<int>(own.size());
        for (const std::string& chrom : chromosomes) {
            // Throws std::out_of_range for a listed chromosome without a map, even when the pair
            // has no segment there.
            const PlainMap& map = maps.at(chrom);
            int from = 0;
            int to = 0;
            bool any = false;
            for (const PlainRelateSegment& s : own) {
                if (s.chrom != chrom) continue;
                from = any ? std::min(from, s.start) : s.start;
                to = any ? std::max(to, s.end) : s.end;
                any = true;
            }
            for (int bp = from; any && bp < to; ++bp) {
                const PlainSharing here = sharingAt(own, pair.first, chrom, bp);
                if (here == PlainSharing::none) continue;
                const double cM = plainCMAt(map, bp + 1) - plainCMAt(map, bp);
                (here == PlainSharing::ibd2 ? sharing.ibd2CM : sharing.ibd1CM) += cM;
                std::vector<PlainPiece>& pieces = sharing.pieces;
                // Uncovered base pairs leave the last piece's end behind bp, so the stretches on
                // either side of a gap stay separate pieces.
                if (!pieces.empty() && pieces.back().chrom == chrom && pieces.back().end == bp &&
                    pieces.back().sharing == here) {
                    pieces.back().end = bp + 1;
                } else {
                    pieces.push_back({chrom, bp, bp + 1, here});
                }
            }
        }
    }
    return result;
}

}  // namespace corvan_model
