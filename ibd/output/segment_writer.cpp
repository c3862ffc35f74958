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
// Bytes of a tail besides the chromosome's name: numbers and tabs.
constexpr std::size_t kNumbersRoom = 256;
// Lines ahead whose labels are fetched into the cache while one is
// written: enough to keep many fetches from memory in flight. A long
// label's text is fetched half as far ahead, once its slot has come.
constexpr int kPrefetchLines = 16;
constexpr int kPrefetchLongLines = kPrefetchLines / 2;

// A tail of the ibd layout fits in one copy of a fixed size, a few moves;
// the table layout's go in blocks.
constexpr std::size_t kShortTail = 64;

char* putTail(char* p, const char* tail, std::size_t length) {
    if (length > kShortTail) return copyInBlocks(p, tail, length);
    std::memcpy(p, tail, kShortTail);
    return p + length;
}

}  // namespace

// The text of a number of a site, kept for the sites lately written, by
// their index among all the records of the run: the lines of a batch all
// end at one site, and many segments start at the same sites, so that most
// such numbers are copied instead of formatted.
class SegmentWriter::SiteTexts {
public:
    // Entries, by the site index's last bits.
    static constexpr std::size_t kEntries = 4096;
    // The bytes that put writes at most.
    static constexpr std::size_t kRoom = kMaxFixedBytes;

    explicit SiteTexts(bool used) : entries_(used ? kEntries : 0) {}

    // Writes the text of site at p, as format(char* p) writes it (at most
    // kRoom bytes) and returns its end, and returns its end.
    template <class Format>
    char* put(char* p, int site, Format format) {
        Entry& entry = entries_[static_cast<std::size_t>(site) & (kEntries - 1)];
        if (entry.site != site) fill(entry, site, format);
        if (entry.length == kUnkept) return format(p);
        std::memcpy(p, &entry, sizeof entry);
        return p + entry.length;
    }

private:
    // One move copies an entry; a longer text is not kept.
    struct Entry {
        char text[11];
        unsigned char length;
        int site = -1;
    };
    static_assert(sizeof(Entry) == 16, "an entry is copied in one move");
    static constexpr unsigned char kUnkept = 0xff;

    template <class Format>
    static void fill(Entry& entry, int site, Format format) {
        char text[kRoom];
        const std::size_t length = static_cast<std::size_t>(format(text) - text);
        entry.site = site;
        entry.length = length <= sizeof entry.text ? static_cast<unsigned char>(length) : kUnkept;
        std::memcpy(entry.text, text, std::min(length, sizeof entry.text));
    }

    std::vector<Entry> entries_;
};

// The numbers of each site that the layout writes.
struct SegmentWriter::SiteNumbers {
    explicit SiteNumbers(Layout layout)
        : position(layout != Layout::match),
          index(layout == Layout::table),
          cM(layout == Layout::table) {}

    SiteTexts position;
    SiteTexts index;
    SiteTexts cM;
};

// The room of a target's buffer during a batch, in locals: the text
// stores could otherwise be taken to change the buffer's members, which
// would then be read again for every line.
struct SegmentWriter::Cursor {
    explicit Cursor(Target* target) : text(target ? &target->text : nullptr) {}

    // Room for n bytes at p.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end - p) < n) {
            commit();
            p = text->reserve(n);
            end = text->roomEnd();
        }
        return p;
    }
    void commit() {
        if (p) text->commit(p);
    }

    LineBuffer* const text;  // null: the lines are left out
    char* p = nullptr;
    char* end = nullptr;
};

SegmentWriter::SegmentWriter(Layout layout, const SampleTable& samples, std::streambuf& out,
                             std::streambuf* hbd)
    : layout_(layout),
      samples_(samples),
      out_(new Target(out, layout)),
      hbd_(hbd ? new Target(*hbd, layout) : nullptr),
      numbers_(new SiteNumbers(layout)) {}

SegmentWriter::~SegmentWriter() = default;

int headerLines(Layout layout) { return layout == Layout::table ? 1 : 0; }

void writeHeader(const SegmentOutputs& outputs) {
    if (headerLines(outputs.layout) == 0) return;
    const std::string header =
        std::string("sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\tstart_site\tend_site\t"
                    "sites\tstart_cM\tend_cM") +
        (outputs.grouped ? "\tgroup\tgroup_cM\n" : "\n");
    const std::streamsize n = static_cast<std::streamsize>(header.size());
    for (std::streambuf* out : {outputs.out, outputs.hbd}) {
        if (out && out->sputn(header.data(), n) != n) throw OutputError(errno);
    }
}

// The segments written count towards the chromosome's tally from the next
// startChromosome or flush on.
void SegmentWriter::startChromosome(const ChromosomeSites& sites) {
    settle();
    sites_ = &sites;
    tally_ = sites.written;
    tail_.assign(sites.name.size() + kNumbersRoom + kShortTail, '\0');
    tailStart_ = -1;
}

void SegmentWriter::take(const Match* matches, int count) {
    if (layout_ != Layout::match) {
        takeSegments(matches, count);
        return;
    }
    for (const Match* m = matches; m != matches + count; ++m) {
        const bool sameSample = samples_.sampleOf(m->a) == samples_.sampleOf(m->b);
        Target* target = sameSample ? hbd_.get() : out_.get();
        if (!target) continue;
        writeMatch(*target, *m);
        ++lines_;
        ++unsettled_[sameSample];
    }
}

void SegmentWriter::takeGroup(const Match* lines, int count, int start, int end) {
    ++groups_;
    if (layout_ == Layout::table) makeGroupColumns(start, end);
    take(lines, count);
    groupColumns_.clear();
}

void SegmentWriter::makeGroupColumns(int start, int end) {
    const double cM = sites_->cM[static_cast<std::size_t>(end)] -
                      sites_->cM[static_cast<std::size_t>(start)];
    char text[2 * kMaxFixedBytes + 3];
    char* p = text;
    *p++ = '\t';
    p = formatInt(p, groups_);
    *p++ = '\t';
    p = formatFixed(p, cM, kLengthDecimals);
    *p++ = '\n';
    groupColumns_.assign(text, p);
}

// Site indices count all the records of the run, so that they stay apart
// across chromosomes.
void SegmentWriter::writeMatch(Target& target, const Match& m) {
    const int offset = sites_->firstSite;
    const Match shifted{m.a, m.b, m.start + offset, m.end + offset};
    target.matches->take(&shifted, 1);
}

// A line is the two haplotypes' labels and the tail of the segment's start
// and end, which consecutive lines mostly share.
void SegmentWriter::takeSegments(const Match* matches, int count) {
    const HaplotypeLabels& labels = samples_.labels();
    const std::size_t room =
        2 * (labels.longest() + HaplotypeLabels::kSlack) + tail_.size() + groupColumns_.size();
    const char* const tail = tail_.data();
    const bool anyLong = labels.anyLong();
    Cursor out(out_.get());
    Cursor hbd(hbd_.get());
    long long lines[2] = {0, 0};  // to out, to hbd
    for (int i = 0; i < count; ++i) {
        if (i + kPrefetchLines < count) {
            const Match& ahead = matches[i + kPrefetchLines];
            __builtin_prefetch(labels.slotOf(ahead.a));
            __builtin_prefetch(labels.slotOf(ahead.b));
        }
        if (anyLong && i + kPrefetchLongLines < count) {
            const Match& ahead = matches[i + kPrefetchLongLines];
            for (const int h : {ahead.a, ahead.b}) {
                if (const void* text = labels.longTextOf(h)) __builtin_prefetch(text);
            }
        }
        const Match& m = matches[i];
        // Which of the two comes first is a coin toss: no branch.
        const int first = m.a < m.b ? m.a : m.b;
        const int second = m.a ^ m.b ^ first;
        // The haplotypes of a sample are consecutive.
        const bool sameSample =
            second - first == 1 && samples_.sampleOf(first) == samples_.sampleOf(second);
        Cursor& cursor = sameSample ? hbd : out;
        if (!cursor.text) continue;
        if (m.start != tailStart_ || m.end != tailEnd_) makeTail(m.start, m.end);
        char* p = cursor.room(room);
        p = labels.put(p, first);
        p = labels.put(p, second);
        p = putTail(p, tail, tailLength_);
        if (!groupColumns_.empty()) {
            // In place of the tail's line feed.
            std::memcpy(p - 1, groupColumns_.data(), groupColumns_.size());
            p += groupColumns_.size() - 1;
        }
        cursor.p = p;
        ++lines[sameSample];
    }
    out.commit();
    hbd.commit();
    lines_ += lines[0] + lines[1];
    unsettled_[0] += lines[0];
    unsettled_[1] += lines[1];
}

// "CHROM\tSTART\tEND\tCM\n", with the table layout's columns before the
// line feed.
void SegmentWriter::makeTail(int start, int end) {
    const ChromosomeSites& sites = *sites_;
    SiteNumbers& numbers = *numbers_;
    const std::size_t s = static_cast<std::size_t>(start);
    const std::size_t e = static_cast<std::size_t>(end);
    const int startSite = start + sites.firstSite;
    const int endSite = end + sites.firstSite;
    char* p = tail_.data();
    std::memcpy(p, sites.name.data(), sites.name.size());
    p += sites.name.size();
    *p++ = '\t';
    p = numbers.position.put(p, startSite,
                             [&](char* q) { return formatInt(q, sites.position[s]); });
    *p++ = '\t';
    p = numbers.position.put(p, endSite, [&](char* q) { return formatInt(q, sites.position[e]); });
    *p++ = '\t';
    p = formatFixed(p, sites.cM[e] - sites.cM[s], kLengthDecimals);
    if (layout_ == Layout::table) {
        *p++ = '\t';
        p = numbers.index.put(p, startSite, [&](char* q) { return formatInt(q, startSite); });
        *p++ = '\t';
        p = numbers.index.put(p, endSite, [&](char* q) { return formatInt(q, endSite); });
        *p++ = '\t';
        p = formatInt(p, end - start + 1);
        *p++ = '\t';
        p = numbers.cM.put(p, startSite,
                           [&](char* q) { return formatFixed(q, sites.cM[s], kEndDecimals); });
        *p++ = '\t';
        p = numbers.cM.put(p, endSite,
                           [&](char* q) { return formatFixed(q, sites.cM[e], kEndDecimals); });
    }
    *p++ = '\n';
    tailLength_ = static_cast<std::size_t>(p - tail_.data());
    tailStart_ = start;
    tailEnd_ = end;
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
