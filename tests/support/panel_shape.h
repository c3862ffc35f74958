// The shape of a test's random panels: how large they may be, what their
// files may hold, and their mosaic (mosaic.h). MaCS panels
// (random_panel.h) and VCF cases (random_vcf_case.h) each read the fields
// that concern them.
#ifndef CORVAN_TESTS_PANEL_SHAPE_H
#define CORVAN_TESTS_PANEL_SHAPE_H

namespace corvan::testing {

struct PanelShape {
    // A MaCS panel: 0 to maxHaplotypes haplotypes, 0 to maxSites sites and
    // 1 to maxAlleles alleles.
    int maxHaplotypes = 12;
    int maxSites = 15;
    int maxAlleles = 6;
    // Lines and fields that a MaCS file need not have but the format allows:
    // non-site lines among the sites, a sixth field, empty fields 2 to 4,
    // haplotype fields shorter than M, a last line without a line feed.
    bool oddLines = true;

    // A VCF case: 1 to maxSamples samples, each of one haplotype one time in
    // haploidOdds and of two otherwise, and 1 to maxChromosomes chromosomes
    // of 1 to maxRecords records, each record of up to 3 alleles (up to 13
    // on one chromosome in six).
    int maxSamples = 6;
    int haploidOdds = 5;
    int maxChromosomes = 3;
    int maxRecords = 25;
    int unphasedOdds = 6;    // a diploid homozygote written unphased, per record
    bool alwaysMap = false;  // otherwise one case in three has no map

    // The mosaic of both: 1 to maxFounders founders; a switch to another
    // founder once in switchEvery haplotype-sites on average, a copied
    // allele changed once in mutateEvery (0: never). A MaCS panel draws its
    // own odds of a change, from none to once in mutateEvery.
    int maxFounders = 3;
    int switchEvery = 10;
    int mutateEvery = 8;
};

}  // namespace corvan::testing

#endif
