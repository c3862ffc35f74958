#include "kinship.h"

namespace corvan {

namespace {

// 2^-1.5, 2^-2.5, 2^-3.5, 2^-4.5 and 2^-6.5.
constexpr double kDuplicate = 0.35355339059327373;
constexpr double kFirst = 0.17677669529663687;
constexpr double kSecond = 0.088388347648318433;
constexpr double kThird = 0.044194173824159216;
constexpr double kFourthPlus = 0.011048543456039804;
// Below this IBD2 fraction a 1st-degree pair is parent and child: full
// siblings share a quarter of the genome IBD2 on average, and rarely less
// than a sixth of it.
constexpr double kSiblingIbd2 = 0.1;

}  // namespace

Degree degreeOf(double kinship, double ibd2Fraction) {
    if (kinship > kDuplicate) return Degree::duplicate;
    if (kinship > kFirst) {
        return ibd2Fraction < kSiblingIbd2 ? Degree::parentOffspring : Degree::fullSiblings;
    }
    if (kinship > kSecond) return Degree::second;
    if (kinship > kThird) return Degree::third;
    if (kinship > kFourthPlus) return Degree::fourthPlus;
    return Degree::unrelated;
}

const char* degreeName(Degree degree) {
    switch (degree) {
        case Degree::duplicate: return "duplicate";
        case Degree::parentOffspring: return "1st-PO";
        case Degree::fullSiblings: return "1st-FS";
        case Degree::second: return "2nd";
        case Degree::third: return "3rd";
        case Degree::fourthPlus: return "4th+";
        case Degree::unrelated: break;
    }
    return "unrelated";
}

}  // namespace corvan
