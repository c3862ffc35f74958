/*
 * Draws small random phased panels, writes them as VCF, BCF and a genetic map, and compares what a
 * program reports for them with a model's segments. Samples are drawn first, since their ploidies
 * fix the number of haplotypes that every chromosome is then drawn with; the cM of the records
 * come last, from the map or from the position alone. The comparison turns both sides into sorted
 * lines of text, so the order in which a program writes its segments does not count. The draws
 * share the one Random passed along, so changing their order changes the panels that a seed gives.
 */
#include "random_vcf_case.h"

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "mosaic.h"
#include "run_program.h"

namespace corvan::testing {

namespace {

// The cM of a position as corvan-ibd's map reads it: linear on the interval
// that holds it, or the nearer end interval outside the map.
double interpolate(const MapPoints& map, int x) {
    // The search stops at the last interval, so a position past the end uses that one and a
    // position before the start uses the first. With bp 10, 20 and 30, position 5 gives i = 0, and
    // 20 and 99 both give i = 1.
    std::size_t i = 0;
    while (i + 2 < map.bp.size() && map.bp[i + 1] <= x) ++i;
    // Needs at least two points with strictly rising bp, or this would read past the end or divide
    // by zero; randomChromosome draws two or more points and moves bp on by at least 1.
    const double rate = (map.cM[i + 1] - map.cM[i]) / (map.bp[i + 1] - map.bp[i]);
    return map.cM[i] + rate * (static_cast<double>(x) - map.bp[i]);
}

// The cM of a map line as written and read back.
double asWritten(double cM) {
    // Expected lengths must come from the number a reader of the map gets, not from the sum it was
    // printed from, so the format has to stay the same as in mapText.
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", cM);
    return std::strtod(text, nullptr);
}

// The records of chromosome n of M haplotypes, copying from founders, and
// a map that starts and ends near the records, inside or outside them.
Chromosome randomChromosome(Random& random, const PanelShape& shape, int M, int founders, int n) {
    Chromosome chrom;
    // The two names draw their prefix separately, so the VCF may say chr1 where the map says 1, or
    // the reverse.
    chrom.vcfName = (random.between(0, 1) ? "chr" : "") + std::to_string(n + 1);
    chrom.mapName = (random.between(0, 1) ? "chr" : "") + std::to_string(n + 1);
    const int N = random.between(1, shape.maxRecords);
    // Codes stay below the allele count, so a count above 10 brings codes of two digits, up to 12,
    // into the genotypes.
    const int maxAlleles = random.oneIn(6) ? 13 : 3;
    for (int k = 0; k < N; ++k) chrom.alleles.push_back(random.between(1, maxAlleles));
    Mosaic mosaic(random, M, founders, chrom.alleles, shape.switchEvery, shape.mutateEvery);
    std::vector<int> codes(static_cast<std::size_t>(M));
    int position = random.between(1, 50);
    for (int k = 0; k < N; ++k) {
        if (k > 0) position += random.oneIn(4) ? 0 : random.between(1, 40);
        mosaic.fill(k, codes);
        chrom.panel.codes.push_back(codes);
        chrom.panel.position.push_back(position);
    }
    int bp = std::max(0, chrom.panel.position.front() + random.between(-30, 30));
    double cM = random.between(0, 100) / 10.0;
    const int points = random.between(2, 6);
    for (int p = 0; p < points; ++p) {
        chrom.map.bp.push_back(bp);
        chrom.map.cM.push_back(asWritten(cM));
        // The upper bound is twice the records' span divided by the number of points, plus 10: a
        // span of 300 and 3 points give steps of 1 to 210. The 10 keeps the range valid when all
        // records share one position, and the 1 keeps bp strictly rising for interpolate.
        bp += random.between(
            1, 2 * (chrom.panel.position.back() - chrom.panel.position.front()) / points + 10);
        // A step of 0 makes a flat interval, where records differ in position but not in cM.
        cM += random.oneIn(4) ? 0 : random.between(0, 500) / 100.0;
    }
    return chrom;
}

}  // namespace

VcfCase randomVcfCase(Random& random, const PanelShape& shape) {
    VcfCase c;
    c.unphasedOdds = shape.unphasedOdds;
    const int samples = random.between(1, shape.maxSamples);
    for (int s = 0; s < samples; ++s) {
        const int ploidy = random.oneIn(shape.haploidOdds) ? 1 : 2;
        // c.M still counts only the haplotypes of the samples before this one, which makes it the
        // index of this one's first: ploidies 2, 1, 2 give first haplotypes 0, 2, 3 and end with M
        // = 5.
        c.samples.push_back({"id" + std::to_string(s), ploidy, c.M});
        c.M += ploidy;
    }
    const int chromosomes = random.between(1, shape.maxChromosomes);
    const int founders = random.between(1, shape.maxFounders);
    for (int n = 0; n < chromosomes; ++n) {
        c.chromosomes.push_back(randomChromosome(random, shape, c.M, founders, n));
    }
    // The map is drawn and later written whether it is used or not, so the options given to the
    // program must agree with withMap.
    c.withMap = shape.alwaysMap || random.between(0, 2) > 0;
    for (Chromosome& chrom : c.chromosomes) {
        for (int x : chrom.panel.position) {
            // Without a map, a million base pairs count as one cM, so position 250 lies at
            // 0.00025.
            chrom.panel.cM.push_back(c.withMap ? interpolate(chrom.map, x) : x / 1e6);
        }
    }
    return c;
}

namespace {

// The genotype text of a sample, now and then in a form off the fast path:
// an unphased homozygote, a second FORMAT field.
std::string genotype(Random& random, const Sample& s, const std::vector<int>& codes,
                     int unphasedOdds) {
    std::string text = std::to_string(codes[s.firstHaplotype]);
    if (s.ploidy == 2) {
        const int second = codes[s.firstHaplotype + 1];
        // Only a homozygote may lose its phase: 1/1 says as much as 1|1, while 0/1 would leave
        // open which haplotype carries which allele.
        const bool unphased = second == codes[s.firstHaplotype] && random.oneIn(unphasedOdds);
        text += (unphased ? "/" : "|") + std::to_string(second);
    }
    return text;
}

}  // namespace

// Draws the separators and the depth fields anew, so two calls on one case can give different text
// for the same haplotypes.
std::string vcfText(Random& random, const VcfCase& c) {
    std::ostringstream vcf;
    vcf << "##fileformat=VCFv4.2\n";
    // BCF records refer to their chromosome by its index among the header's contigs, so each name
    // is declared here.
    for (const Chromosome& chrom : c.chromosomes) vcf << "##contig=<ID=" << chrom.vcfName << ">\n";
    vcf << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const Sample& s : c.samples) vcf << "\t" << s.name;
    vcf << "\n";
    for (const Chromosome& chrom : c.chromosomes) {
        for (std::size_t k = 0; k < chrom.panel.codes.size(); ++k) {
            vcf << chrom.vcfName << "\t" << chrom.panel.position[k] << "\t.\tA\t";
            // The alternate alleles are runs of C of growing length, which keeps them distinct: 4
            // alleles give C,CC,CCC.
            for (int a = 1; a < chrom.alleles[k]; ++a) {
                vcf << (a > 1 ? "," : "") << std::string(static_cast<std::size_t>(a), 'C');
            }
            if (chrom.alleles[k] == 1) vcf << ".";
            // Drawn once for the record, because its FORMAT column holds for all samples.
            const bool depth = random.oneIn(5);
            vcf << "\t.\tPASS\t.\t" << (depth ? "GT:DP" : "GT");
            for (const Sample& s : c.samples) {
                vcf << "\t" << genotype(random, s, chrom.panel.codes[k], c.unphasedOdds)
                    << (depth ? ":7" : "");
            }
            vcf << "\n";
        }
    }
    return vcf.str();
}

std::string mapText(const VcfCase& c) {
    std::ostringstream map;
    for (const Chromosome& chrom : c.chromosomes) {
        for (std::size_t p = 0; p < chrom.map.bp.size(); ++p) {
            char cM[32];
            std::snprintf(cM, sizeof cM, "%.4f", chrom.map.cM[p]);
            map << chrom.mapName << "\tm" << p << "\t" << cM << "\t" << chrom.map.bp[p] << "\n";
        }
    }
    return map.str();
}

namespace {

// Finds the last sample whose first haplotype is not above h, which relies on the samples standing
// in haplotype order. With first haplotypes 0, 2 and 3, h = 2 gives sample 1 and h = 4 gives
// sample 2.
int sampleOf(const VcfCase& c, int h) {
    int s = 0;
    while (s + 1 < static_cast<int>(c.samples.size()) && c.samples[s + 1].firstHaplotype <= h) ++s;
    return s;
}

}  // namespace

// The model's lines: the .ibd ones and the homozygosity ones, sorted.
void ibdLines(const VcfCase& c,
              const std::vector<std::vector<corvan_model::PlainSegment>>& segments,
              std::vector<std::string>& ibd, std::vector<std::string>& hbd) {
    for (std::size_t n = 0; n < c.chromosomes.size(); ++n) {
        const Chromosome& chrom = c.chromosomes[n];
        for (const corvan_model::PlainSegment& seg : segments[n]) {
            const int sa = sampleOf(c, seg.a);
            const int sb = sampleOf(c, seg.b);
            char line[256];
            // Haplotypes are numbered from 1 within their sample, and seg.end is the index of the
            // last record in the segment, not one past it. The pair keeps the model's order of a
            // and b, which matters because lines are compared as text.
            std::snprintf(line, sizeof line, "%s\t%d\t%s\t%d\t%s\t%d\t%d\t%.3f",
                          c.samples[sa].name.c_str(), seg.a - c.samples[sa].firstHaplotype + 1,
                          c.samples[sb].name.c_str(), seg.b - c.samples[sb].firstHaplotype + 1,
                          chrom.vcfName.c_str(), chrom.panel.position[seg.start],
                          chrom.panel.position[seg.end],
                          chrom.panel.cM[seg.end] - chrom.panel.cM[seg.start]);
            (sa == sb ? hbd : ibd).push_back(line);
        }
    }
    // Sorted by the same string order as sortedLines, and duplicates stay, so a segment reported
    // twice shows as a difference.
    std::sort(ibd.begin(), ibd.end());
    std::sort(hbd.begin(), hbd.end());
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The VCF rewritten as BCF by htslib.
bool writeBcf(const std::string& vcf, const std::string& bcf) {
    htsFile* in = hts_open(vcf.c_str(), "r");
    if (!in) return false;
    bcf_hdr_t* header = bcf_hdr_read(in);
    htsFile* out = hts_open(bcf.c_str(), "wb");
    bool ok = header && out && bcf_hdr_write(out, header) == 0;
    bcf1_t* record = bcf_init();
    while (ok && bcf_read(in, header, record) == 0) ok = bcf_write(out, header, record) == 0;
    bcf_destroy(record);
    if (out) hts_close(out);
    if (header) bcf_hdr_destroy(header);
    hts_close(in);
    return ok;
}

namespace {

// The lines of a file, sorted, beside the expected ones, when they differ.
std::string difference(const std::string& name, const std::string& text,
                       const std::vector<std::string>& expected) {
    const std::vector<std::string> got = sortedLines(text);
    if (got == expected) return "";
    std::string message = name + ", sorted:\n" + text + "expected:\n";
    for (const std::string& line : expected) message += line + "\n";
    return message;
}

}  // namespace

void removeOutputs(const std::string& dir) {
    for (const char* name : {"/out.ibd", "/out.hbd"}) std::remove((dir + name).c_str());
}

std::string vcfAndBcfDifferences(
    const std::string& program, const std::string& dir, Random& random, const VcfCase& c,
    const std::vector<std::string>& options,
    const std::vector<std::vector<corvan_model::PlainSegment>>& segments) {
    writeFile(dir + "/panel.vcf", vcfText(random, c));
    writeFile(dir + "/panel.map", mapText(c));
    if (!writeBcf(dir + "/panel.vcf", dir + "/panel.bcf")) return "htslib could not write panel.bcf";
    std::vector<std::string> ibd, hbd;
    ibdLines(c, segments, ibd, hbd);
    for (const char* input : {"panel.vcf", "panel.bcf"}) {
        // The names are relative because runProgram changes to dir before it starts the program.
        std::vector<std::string> args = {"-i", input, "-o", "out.ibd", "--hbd", "out.hbd"};
        args.insert(args.end(), options.begin(), options.end());
        removeOutputs(dir);
        const ProgramRun run = runProgram(program, args, dir);
        std::string wrong = run.status == 0 ? difference("out.ibd", readFile(dir + "/out.ibd"), ibd) +
                                                  difference("out.hbd", readFile(dir + "/out.hbd"), hbd)
                                            : "status " + std::to_string(run.status) + ": " + run.err;
        // The first input that goes wrong ends the comparison, so a failure on the VCF is returned
        // without a run on the BCF.
        if (wrong.empty()) continue;
        std::string shown = "corvan-ibd";
        for (const std::string& arg : args) shown += " " + arg;
        return shown + "\n" + wrong + "panel.vcf:\n" + readFile(dir + "/panel.vcf") + "panel.map:\n" +
               readFile(dir + "/panel.map");
    }
    return "";
}

}  // namespace corvan::testing
