// The scoring of reported segments against the true segments of the clean
// panel. Reported segments come from a panel with errors, whose phase
// switches (from inject_errors) mix up the two haplotypes of a sample: each
// line is cut at the switch points of its two samples and every piece given
// to the true haplotypes it lies on; pieces of one true pair that overlap or
// abut are merged. Lengths are end - start in bp, as a uniform map gives cM.
#ifndef CORVAN_BENCH_ACCURACY_SCORE_H
#define CORVAN_BENCH_ACCURACY_SCORE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Sample names as small numbers, in the order first seen.
class SampleIds {
public:
    int id(std::string_view name);

private:
    std::unordered_map<std::string, int> ids_;
    std::string key_;
};

// One line of an .ibd file: two haplotypes (a sample and 1 or 2) and the
// positions of the segment's first and last record.
struct IbdLine {
    int sample1, hap1, sample2, hap2;
    int start, end;
};

// "sample1 hap1 sample2 hap2 chrom start end cM", tab-separated (more
// columns may follow); false when line is not such a line.
bool parseIbdLine(std::string_view line, SampleIds& ids, IbdLine& out);

// A segment of one pair of haplotypes, the pair as one number.
struct Segment {
    std::uint64_t pair;
    int start, end;
};

std::uint64_t pairKey(int sample1, int hap1, int sample2, int hap2);

inline long long length(const Segment& s) { return static_cast<long long>(s.end) - s.start; }

// The switch points of each sample.
class SwitchTable {
public:
    // The sample's haplotypes swap from the record at `from` on, `before`
    // being the record before it; a sample's switches come in order.
    void add(int sample, int before, int from);
    // The pieces of line on the true haplotypes, appended to pieces.
    void cut(const IbdLine& line, std::vector<Segment>& pieces) const;

private:
    struct Toggle {
        int before, from;
    };
    const std::vector<Toggle>& of(int sample) const;

    std::vector<std::vector<Toggle>> bySample_;
};

// Sorts segments by pair, start and end.
void sortSegments(std::vector<Segment>& segments);

// Sorts segments so, and merges those of one pair that
// overlap or abut: no record of positions (increasing) lies between them.
void mergeSegments(std::vector<Segment>& segments, const std::vector<int>& positions);

// Lengths in bp. recall: a true segment of at least the length is found when
// one reported segment covers at least 90% of it; cover: the share of the
// true segments' length that reported segments cover; precision: the share
// of the reported length inside true segments of at least the length.
struct Thresholds {
    std::vector<long long> recall, cover, precision;
};

struct Score {
    std::vector<long long> trueSegments, found;  // per recall threshold
    std::vector<long long> trueLength, covered;  // per cover threshold
    long long reportedLength = 0;
    std::vector<long long> inside;               // per precision threshold
};

// truth and reported sorted by pair and start, the segments of one pair
// disjoint in each (reported ones merged).
Score scoreSegments(const std::vector<Segment>& truth, const std::vector<Segment>& reported,
                    const Thresholds& thresholds);

#endif
