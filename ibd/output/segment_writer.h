// The segments that the sweep finds, written in one of corvan-ibd's layouts:
// hap-ibd's eight .ibd columns, the same with a header and more columns, or
// corvan's MATCH lines. Segments between the two haplotypes of one sample go
// to their own output, or nowhere.
#ifndef CORVAN_SEGMENT_WRITER_H
#define CORVAN_SEGMENT_WRITER_H

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "chromosome_sites.h"
#include "ibd_input.h"
#include "match_writer.h"
#include "sweep.h"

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

// A stream buffer that takes a LineBuffer's text over whole instead of
// copying it.
class PieceSink : public std::streambuf {
public:
    // Takes the first used bytes of text, and leaves in text a buffer for
    // the next piece, of any size.
    virtual void takePiece(std::vector<char>& text, std::size_t used) = 0;
};

// Whole lines into a large buffer, handed to a stream buffer in big pieces:
// the buffer itself, when the stream buffer is a PieceSink.
class LineBuffer {
public:
    explicit LineBuffer(std::streambuf& out) : out_(out), pieces_(dynamic_cast<PieceSink*>(&out)) {}
    // Room for n bytes at the end; flushes (or grows, for one huge line)
    // first when there is not.
    char* reserve(std::size_t n);
    void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }
    // Throws OutputError when the stream buffer does not take everything.
    void flush();

    // The buffer's size, but for one huge line.
    static constexpr std::size_t kBytes = std::size_t(1) << 18;

private:
    std::streambuf& out_;
    PieceSink* pieces_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

class SegmentWriter : public MatchSink {
public:
    // hbd may be null: such segments are then left out.
    SegmentWriter(Layout layout, const SampleTable& samples, std::streambuf& out,
                  std::streambuf* hbd);

    // Whether a segment reported from both of its haplotypes is written
    // once: a line of the segment layouts names the pair in order, where
    // the match layout writes each report as it comes.
    bool oncePerSegment() const { return layout_ != Layout::match; }
    void startChromosome(const ChromosomeSites& sites) { sites_ = &sites; }
    void take(const Match* matches, int count) override;
    void flush();
    long long lines() const { return lines_; }

private:
    // One output with its writers.
    struct Target {
        explicit Target(std::streambuf& out) : text(out), matches(out) {}
        LineBuffer text;
        MatchWriter matches;
    };

    void writeSegment(Target& target, const Match& m);
    void writeMatch(Target& target, const Match& m);

    Layout layout_;
    const SampleTable& samples_;
    std::unique_ptr<Target> out_;
    std::unique_ptr<Target> hbd_;
    const ChromosomeSites* sites_ = nullptr;
    long long lines_ = 0;
};

}  // namespace corvan

#endif
