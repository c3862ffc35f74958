// What the searches of sweep.h share with the code around them: the matches
// they find, the sink the matches go to, and how many allele codes a site
// may have. The readers and the writers need these alone.
#ifndef CORVAN_MATCH_H
#define CORVAN_MATCH_H

namespace corvan {

// A match between haplotypes a and b over the sites start to end, both
// included.
struct Match {
    int a;
    int b;
    int start;
    int end;
};

// Where a search's matches go, in the order it finds them. take is called
// with up to a few thousand matches at a time, and from flush.
class MatchSink {
public:
    virtual ~MatchSink() = default;
    virtual void take(const Match* matches, int count) = 0;
};

// Allele codes are bytes.
constexpr int kMaxAlleleCodes = 256;

}  // namespace corvan

#endif
