// The kinship that a pair's shared lengths imply, and the degree of
// relationship it falls in.
//
// Over a genome of G cM, a pair that shares IBD1 over a fraction k1 and
// IBD2 over a fraction k2 has the kinship coefficient
//   phi = k1 / 4 + k2 / 2
// (the chance that an allele drawn from each is identical by descent).
// Relatives of degree d have phi = 2^-(d + 1) on average; the degrees are
// cut halfway between on the log scale, at 2^-(d + 1.5), as KING does:
//   phi > 0.354   duplicate (or identical twin)
//   phi > 0.177   1st degree: parent-offspring when k2 < 0.1, else full siblings
//   phi > 0.0884  2nd
//   phi > 0.0442  3rd
//   phi > 0.0110  4th+: 4th and 5th degree (second cousins), down to the cut
//                 between 5th and 6th
//   otherwise     unrelated.
// Parents and children share one haplotype everywhere (k2 = 0), full
// siblings both over a quarter of the genome on average.
#ifndef CORVAN_KINSHIP_H
#define CORVAN_KINSHIP_H

namespace corvan {

enum class Degree { duplicate, parentOffspring, fullSiblings, second, third, fourthPlus, unrelated };

// The kinship of a pair sharing ibd1CM and ibd2CM over a genome of genomeCM.
inline double kinshipOf(double ibd1CM, double ibd2CM, double genomeCM) {
    return ibd1CM / (4 * genomeCM) + ibd2CM / (2 * genomeCM);
}

// The degree of a pair of this kinship and IBD2 fraction.
Degree degreeOf(double kinship, double ibd2Fraction);

// The degree as the output names it: duplicate, 1st-PO, 1st-FS, 2nd, 3rd,
// 4th+, unrelated.
const char* degreeName(Degree degree);

}  // namespace corvan

#endif
