#include "sorted_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "errors.h"

namespace corvan {

namespace {

constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
constexpr std::size_t kPageLines = std::size_t(1) << 16;

// The field at p, which ends at a tab or a line feed, and where the next
// one starts.
std::string_view field(const char*& p) {
    const char* fieldEnd = p;
    while (*fieldEnd != '\t' && *fieldEnd != '\n') ++fieldEnd;
    const std::string_view text(p, static_cast<std::size_t>(fieldEnd - p));
    p = *fieldEnd == '\t' ? fieldEnd + 1 : fieldEnd;
    return text;
}

std::uint64_t number(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

}  // namespace

SortedLines::SortedLines(std::streambuf& out, int headerLines)
    : out_(out),
      outOfMemory_(std::make_exception_ptr(
          OutOfMemory("out of memory: --sort holds the lines of a whole chromosome: run without "
                      "--sort, or raise the limit on virtual memory (ulimit -v)"))),
      headerLeft_(headerLines),
      sorted_(out) {}

std::streamsize SortedLines::xsputn(const char* s, std::streamsize n) {
    const std::size_t size = static_cast<std::size_t>(n);
    const std::size_t passed = passHeader(s, size);
    try {
        add(s + passed, size - passed);
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(outOfMemory_);
    }
    return n;
}

SortedLines::int_type SortedLines::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char text = traits_type::to_char_type(c);
    xsputn(&text, 1);
    return c;
}

// The header comes before any line, so that nothing is held yet.
std::size_t SortedLines::passHeader(const char* s, std::size_t n) {
    std::size_t passed = 0;
    while (headerLeft_ > 0 && passed < n) {
        const void* feed = std::memchr(s + passed, '\n', n - passed);
        const std::size_t take =
            feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - s) + 1 - passed
                 : n - passed;
        const std::streamsize wrote = out_.sputn(s + passed, static_cast<std::streamsize>(take));
        if (wrote != static_cast<std::streamsize>(take)) throw OutputError(errno);
        passed += take;
        if (feed) --headerLeft_;
    }
    return passed;
}

void SortedLines::add(const char* s, std::size_t n) {
    while (n > 0) {
        if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) openBlock(n);
        std::vector<char>& block = blocks_.back();
        const std::size_t take = std::min(n, block.capacity() - block.size());
        block.insert(block.end(), s, s + take);
        s += take;
        n -= take;
        holdLines();
    }
}

// The part of a line at the end of the last block moves to the new one,
// which has room for at least twice as much: a line longer than a block
// grows as it comes.
void SortedLines::openBlock(std::size_t room) {
    std::vector<char> block;
    if (blocks_.empty()) {
        block.reserve(std::max(kBlockBytes, room));
    } else {
        std::vector<char>& last = blocks_.back();
        const std::size_t part = last.size() - held_;
        block.reserve(std::max(kBlockBytes, 2 * part));
        block.insert(block.end(), last.begin() + static_cast<std::ptrdiff_t>(held_), last.end());
        last.resize(held_);
        if (held_ == 0) blocks_.pop_back();
    }
    blocks_.push_back(std::move(block));
    held_ = 0;
}

// Holds the whole lines that the last block has got.
void SortedLines::holdLines() {
    const std::vector<char>& block = blocks_.back();
    const char* const base = block.data();
    const char* const end = base + block.size();
    const char* line = base + held_;
    while (const char* next = hold(line, end)) line = next;
    held_ = static_cast<std::size_t>(line - base);
}

// Holds the line at text if it ends before end, and returns where the next
// one starts; else nullptr. Columns: sample1 hap1 sample2 hap2 chrom start
// end. The first line of another chromosome sends the lines held out
// first; the blocks before the last then hold no line that is still to go.
const char* SortedLines::hold(const char* line, const char* end) {
    const void* feed = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
    if (!feed) return nullptr;
    const char* p = line;
    for (int column = 0; column < 4; ++column) field(p);
    const std::string_view chrom = field(p);
    if (chrom != chrom_) {
        if (!pages_.empty()) writeHeld();
        blocks_.erase(blocks_.begin(), blocks_.end() - 1);
        chrom_.assign(chrom.data(), chrom.size());
    }
    const std::uint64_t start = number(field(p));
    const std::uint64_t last = number(field(p));
    const std::uint64_t block = blocks_.size() - 1;
    const std::uint64_t offset = static_cast<std::uint64_t>(line - blocks_.back().data());
    if (pages_.empty() || pages_.back().size() == kPageLines) {
        pages_.emplace_back();
        pages_.back().reserve(kPageLines);
    }
    pages_.back().push_back({start << 32 | last, block << 32 | offset});
    return static_cast<const char*>(feed) + 1;
}

void SortedLines::writeHeld() {
    std::vector<Line> lines;
    lines.reserve((pages_.size() - 1) * kPageLines + pages_.back().size());
    for (std::vector<Line>& page : pages_) {
        lines.insert(lines.end(), page.begin(), page.end());
        page = std::vector<Line>();
    }
    pages_.clear();
    std::sort(lines.begin(), lines.end(), [](const Line& x, const Line& y) {
        return x.key < y.key || (x.key == y.key && x.where < y.where);
    });
    for (const Line& line : lines) {
        const std::vector<char>& block = blocks_[line.where >> 32];
        const std::size_t offset = line.where & 0xffffffff;
        const char* text = block.data() + offset;
        const char* feed = static_cast<const char*>(std::memchr(text, '\n', block.size() - offset));
        const std::size_t length = static_cast<std::size_t>(feed - text) + 1;
        char* p = sorted_.reserve(length);
        std::memcpy(p, text, length);
        sorted_.commit(p + length);
    }
    // A run that fails later leaves the chromosomes before whole.
    sorted_.flush();
}

void SortedLines::finish() {
    try {
        if (!pages_.empty()) writeHeld();
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(outOfMemory_);
    }
    if (!blocks_.empty()) {
        const std::vector<char>& last = blocks_.back();
        const std::size_t part = last.size() - held_;
        char* p = sorted_.reserve(part);
        std::memcpy(p, last.data() + held_, part);
        sorted_.commit(p + part);
    }
    blocks_.clear();
    held_ = 0;
    sorted_.flush();
}

}  // namespace corvan
