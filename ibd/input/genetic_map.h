// A genetic map: centimorgans at base-pair positions, per chromosome, read
// from the PLINK map layout or the HapMap layouts, and the cM of any
// position by linear interpolation.
#ifndef CORVAN_GENETIC_MAP_H
#define CORVAN_GENETIC_MAP_H

#include <string>
#include <unordered_map>
#include <vector>

namespace corvan {

// The map of one chromosome: at least two positions, increasing, with cM
// that never decrease.
struct ChromosomeMap {
    std::string name;  // as the map writes it
    std::vector<int> bp;
    std::vector<double> cM;

    // Whether every position has the same cM: then no segment on the
    // chromosome has any length in cM.
    bool flat() const { return cM.front() == cM.back(); }
};

class GeneticMap {
public:
    // Reads a map, plain or gzip (told by its content), in one of the
    // layouts (told by its first line):
    //   PLINK:  chromosome id cM bp, no header;
    //   HapMap: a header line, then chromosome bp rate cM;
    //   a header line, then bp rate cM, for one chromosome.
    // Fields are separated by spaces or tabs. Throws InputError naming the
    // file and line.
    explicit GeneticMap(const std::string& path);

    // The map of a chromosome, its name matched with or without a "chr"
    // prefix; nullptr when the map has none. A map without a chromosome
    // column is returned for any name.
    const ChromosomeMap* find(const std::string& chrom) const;
    // Whether the map names its chromosomes.
    bool hasChromosomes() const { return !unnamed_; }
    // Its chromosomes, in the map's order.
    const std::vector<ChromosomeMap>& chromosomes() const { return chromosomes_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool unnamed_ = false;
    std::vector<ChromosomeMap> chromosomes_;
    std::unordered_map<std::string, std::size_t> byName_;  // without "chr"
};

// How a position's cM is read off the map: linear between map positions
// either way, the two rules differ in their arithmetic (and so in the last
// bits) and beyond the map's ends.
enum class MapRule {
    // The interval's rate times the distance from its first position;
    // beyond an end the rate of the end interval. Without a map position /
    // 10^6.
    endInterval,
    // hap-ibd's: a map position's own cM; between two, the fraction of the
    // interval times its cM; beyond an end the mean rate of the map's last
    // (first) 5 cM: from the last map position at most 5 cM before the end
    // (the first at least 5 cM after the start), where several have that cM
    // the one a midpoint bisection of the cM meets first, to the end itself.
    // Without a map position x 10^-6.
    hapIbd,
};

// The cM of a position without a map: 1 cM per Mb.
double cMWithoutMap(int position, MapRule rule);

// The cM of the positions of one chromosome, asked for in non-decreasing
// order.
class MapCursor {
public:
    explicit MapCursor(const ChromosomeMap& map, MapRule rule = MapRule::endInterval);
    double at(int position);

private:
    const ChromosomeMap& map_;
    const MapRule rule_;
    std::size_t interval_ = 0;  // positions interval_ and interval_ + 1
    // hapIbd: the map positions beyond the ends are measured to.
    std::size_t startAnchor_ = 1;
    std::size_t endAnchor_ = 0;
};

}  // namespace corvan

#endif
