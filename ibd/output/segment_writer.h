// The segments that the sweep finds, written in one of corvan-ibd's layouts:
// hap-ibd's eight .ibd columns, the same with a header and more columns, or
// corvan's MATCH lines. Segments between the two haplotypes of one sample go
// to their own output, or nowhere.
#ifndef CORVAN_SEGMENT_WRITER_H
#define CORVAN_SEGMENT_WRITER_H

#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "chromosome_sites.h"
#include "ibd_input.h"
#include "line_buffer.h"
#include "match.h"
#include "match_writer.h"

namespace corvan {

enum class Layout { ibd, table, match };

// Where a run's segments go, and in which layout.
struct SegmentOutputs {
    Layout layout = Layout::ibd;
    std::streambuf* out = nullptr;
    // The segments between the two haplotypes of one sample; null: they are
    // left out.
    std::streambuf* hbd = nullptr;
    // The segments come in groups (--robust): the table layout has two more
    // columns, the group's number and its length in cM.
    bool grouped = false;
};

// The layout's header line on each output, where it has one: the table
// layout's. Throws OutputError.
void writeHeader(const SegmentOutputs& outputs);
// The lines of that header: 1 or 0.
int headerLines(Layout layout);

class SegmentWriter : public MatchSink {
public:
    // hbd may be null: such segments are then left out.
    SegmentWriter(Layout layout, const SampleTable& samples, std::streambuf& out,
                  std::streambuf* hbd);
    ~SegmentWriter() override;

    // Whether a segment reported from both of its haplotypes is written
    // once: a line of the segment layouts names the pair in order, where
    // the match layout writes each report as it comes.
    bool oncePerSegment() const { return layout_ != Layout::match; }
    void startChromosome(const ChromosomeSites& sites);
    void take(const Match* matches, int count) override;
    // The lines of one group of segments, of one pair of samples, written
    // together; in the table layout each carries the group's number (from 1,
    // over the run) and its length in cM, from site start to site end.
    void takeGroup(const Match* lines, int count, int start, int end);
    void flush();
    const SampleTable& samples() const { return samples_; }
    long long lines() const { return lines_; }

private:
    // One output: its buffer, and in the match layout the writer of MATCH
    // lines into it.
    struct Target {
        Target(std::streambuf& out, Layout layout) : text(out) {
            if (layout == Layout::match) matches.emplace(text);
        }
        Target(const Target&) = delete;
        Target& operator=(const Target&) = delete;

        LineBuffer text;
        std::optional<MatchWriter> matches;
    };

    // Where the lines of a batch go: the target's room, kept in locals.
    struct Cursor;
    class SiteTexts;
    struct SiteNumbers;

    void takeSegments(const Match* matches, int count);
    void makeGroupColumns(int start, int end);
    void makeTail(int start, int end);
    void writeMatch(Target& target, const Match& m);
    void settle();

    Layout layout_;
    const SampleTable& samples_;
    std::unique_ptr<Target> out_;
    std::unique_ptr<Target> hbd_;
    std::unique_ptr<SiteNumbers> numbers_;
    const ChromosomeSites* sites_ = nullptr;
    // The text of a line after its labels, for the segment of tailStart_
    // and tailEnd_ (-1: none yet), then room for a copy in blocks.
    std::vector<char> tail_;
    std::size_t tailLength_ = 0;
    int tailStart_ = -1;
    int tailEnd_ = -1;
    // "\tGROUP\tGROUP_CM\n" while a group's lines are written, else empty.
    std::string groupColumns_;
    int groups_ = 0;
    long long lines_ = 0;
    // The lines written to each output since the tally was last settled.
    std::shared_ptr<SegmentTally> tally_;
    long long unsettled_[2] = {0, 0};
};

}  // namespace corvan

#endif
