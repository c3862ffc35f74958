#include "segment_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.h"
#include "fixed_text.h"
#include "number_text.h"

namespace corvan {

namespace {

// The decimals of a segment's length in cM, and of the cM of its ends in
// the table layout.
constexpr int kLengthDecimals = 3;
constexpr int kEndDecimals = 6;
// Bytes of a line besides the names: numbers and tabs.
constexpr std::size_t kNumbersRoom = 256;

char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

}  // namespace

SegmentWriter::SegmentWriter(Layout layout, const SampleTable& samples, std::streambuf& out,
                             std::streambuf* hbd)
    : layout_(layout),
      samples_(samples),
      out_(new Target(out, layout)),
      hbd_(hbd ? new Target(*hbd, layout) : nullptr) {}

void writeHeader(const SegmentOutputs& outputs) {
    if (outputs.layout != Layout::table) return;
    static const char kHeader[] =
        "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\tstart_site\tend_site\tsites\t"
        "start_cM\tend_cM\n";
    const std::streamsize n = static_cast<std::streamsize>(sizeof kHeader - 1);
    for (std::streambuf* out : {outputs.out, outputs.hbd}) {
        if (out && out->sputn(kHeader, n) != n) throw OutputError(errno);
    }
}

void SegmentWriter::take(const Match* matches, int count) {
    for (const Match* m = matches; m != matches + count; ++m) {
        const bool sameSample = samples_.sampleOf(m->a) == samples_.sampleOf(m->b);
        Target* target = sameSample ? hbd_.get() : out_.get();
        if (!target) continue;
        if (layout_ == Layout::match) {
            writeMatch(*target, *m);
        } else {
            writeSegment(*target, *m);
        }
        ++lines_;
        ++unsettled_[sameSample];
    }
}

// Site indices count all the records of the run, so that they stay apart
// across chromosomes.
void SegmentWriter::writeMatch(Target& target, const Match& m) {
    const int offset = sites_->firstSite;
    const Match shifted{m.a, m.b, m.start + offset, m.end + offset};
    target.matches->take(&shifted, 1);
}

void SegmentWriter::writeSegment(Target& target, const Match& m) {
    const int first = std::min(m.a, m.b);
    const int second = std::max(m.a, m.b);
    const std::string_view name1 = samples_.name(samples_.sampleOf(first));
    const std::string_view name2 = samples_.name(samples_.sampleOf(second));
    const std::size_t s = static_cast<std::size_t>(m.start);
    const std::size_t e = static_cast<std::size_t>(m.end);
    const double startCM = sites_->cM[s];
    const double endCM = sites_->cM[e];
    char* p = target.text.reserve(name1.size() + name2.size() + sites_->name.size() + kNumbersRoom);
    p = put(p, name1);
    *p++ = '\t';
    *p++ = static_cast<char>('0' + samples_.haplotypeNumber(first));
    *p++ = '\t';
    p = put(p, name2);
    *p++ = '\t';
    *p++ = static_cast<char>('0' + samples_.haplotypeNumber(second));
    *p++ = '\t';
    p = put(p, sites_->name);
    *p++ = '\t';
    p = formatInt(p, sites_->position[s]);
    *p++ = '\t';
    p = formatInt(p, sites_->position[e]);
    *p++ = '\t';
    p = formatFixed(p, endCM - startCM, kLengthDecimals);
    if (layout_ == Layout::table) {
        *p++ = '\t';
        p = formatInt(p, m.start + sites_->firstSite);
        *p++ = '\t';
        p = formatInt(p, m.end + sites_->firstSite);
        *p++ = '\t';
        p = formatInt(p, m.end - m.start + 1);
        *p++ = '\t';
        p = formatFixed(p, startCM, kEndDecimals);
        *p++ = '\t';
        p = formatFixed(p, endCM, kEndDecimals);
    }
    *p++ = '\n';
    target.text.commit(p);
}

// Once per chromosome or range of sites: the tally may be shared by the
// writers of other threads.
void SegmentWriter::settle() {
    if (!tally_) return;
    tally_->segments.fetch_add(unsettled_[0], std::memory_order_relaxed);
    tally_->hbdSegments.fetch_add(unsettled_[1], std::memory_order_relaxed);
    unsettled_[0] = unsettled_[1] = 0;
}

void SegmentWriter::flush() {
    settle();
    for (Target* target : {out_.get(), hbd_.get()}) {
        if (!target) continue;
        target->text.flush();
    }
}

}  // namespace corvan
