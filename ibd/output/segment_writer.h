// The segments that the sweep finds, written in one of corvan-ibd's layouts:
// hap-ibd's eight .ibd columns, the same with a header and more columns, or
// corvan's MATCH lines. Segments between the two haplotypes of one sample go
// to their own output, or nowhere.
#ifndef CORVAN_SEGMENT_WRITER_H
#define CORVAN_SEGMENT_WRITER_H

#include <memory>
#include <optional>
#include <streambuf>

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
};

// The layout's header line on each output, where it has one: the table
// layout's. Throws OutputError.
void writeHeader(const SegmentOutputs& outputs);

class SegmentWriter : public MatchSink {
public:
    // hbd may be null: such segments are then left out.
    SegmentWriter(Layout layout, const SampleTable& samples, std::streambuf& out,
                  std::streambuf* hbd);

    // Whether a segment reported from both of its haplotypes is written
    // once: a line of the segment layouts names the pair in order, where
    // the match layout writes each report as it comes.
    bool oncePerSegment() const { return layout_ != Layout::match; }
    // The segments written count towards the chromosome's tally from the
    // next startChromosome or flush on.
    void startChromosome(const ChromosomeSites& sites) {
        settle();
        sites_ = &sites;
        tally_ = sites.written;
    }
    void take(const Match* matches, int count) override;
    void flush();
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

    void writeSegment(Target& target, const Match& m);
    void writeMatch(Target& target, const Match& m);
    void settle();

    Layout layout_;
    const SampleTable& samples_;
    std::unique_ptr<Target> out_;
    std::unique_ptr<Target> hbd_;
    const ChromosomeSites* sites_ = nullptr;
    long long lines_ = 0;
    // The lines written to each output since the tally was last settled.
    std::shared_ptr<SegmentTally> tally_;
    long long unsettled_[2] = {0, 0};
};

}  // namespace corvan

#endif
