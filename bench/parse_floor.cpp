// The least work any reader of a MaCS panel must do: read the file, find
// every line whose first tab-separated field is exactly "SITE:", and look at
// each byte of its fifth field (the haplotype field) once. It sums those
// bytes so that the compiler cannot drop the look, and prints
// "<byte sum> <site lines>".
//
// The file is read in large chunks and parsed as a stream: a line that
// straddles two chunks is carried on in the parser's state, never copied.
// As in corvan, a final line without a line feed is not a line.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kChunkBytes = 1 << 20;
const int kHaplotypeField = 4;  // the fifth field, counted from 0

// Sums in runs of at most 2^24 bytes, whose sum fits 32 bits: a 32-bit
// accumulator lets the compiler add many bytes per instruction with less
// widening than a 64-bit one.
std::uint64_t sumBytes(const unsigned char* begin, const unsigned char* end) {
    const std::ptrdiff_t kRunBytes = std::ptrdiff_t{1} << 24;
    std::uint64_t sum = 0;
    while (begin < end) {
        const unsigned char* run_end = end - begin > kRunBytes ? begin + kRunBytes : end;
        std::uint32_t run_sum = 0;
        for (; begin < run_end; ++begin) run_sum += *begin;
        sum += run_sum;
    }
    return sum;
}

class SiteFieldScanner {
public:
    // Scans the bytes of one chunk; the chunk may start or end inside a line.
    void scan(const unsigned char* p, const unsigned char* end) {
        while (p < end) {
            const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const unsigned char* line_end =
                newline ? static_cast<const unsigned char*>(newline) : end;
            scanLinePiece(p, line_end);
            if (!newline) return;
            endLine();
            p = line_end + 1;
        }
    }

    std::uint64_t byteSum() const { return byte_sum_; }
    int siteLines() const { return site_lines_; }

private:
    // [p, end) lies inside one line and holds no line feed.
    void scanLinePiece(const unsigned char* p, const unsigned char* end) {
        while (p < end) {
            if (field_ > 0 && !is_site_) return;
            if (field_ > kHaplotypeField) return;
            const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
            const unsigned char* field_end = tab ? static_cast<const unsigned char*>(tab) : end;
            if (field_ == 0) addToFirstField(p, field_end);
            if (field_ == kHaplotypeField) line_sum_ += sumBytes(p, field_end);
            if (!tab) return;
            if (field_ == 0) is_site_ = first_length_ == 5 && std::memcmp(first_, "SITE:", 5) == 0;
            ++field_;
            p = field_end + 1;
        }
    }

    void addToFirstField(const unsigned char* p, const unsigned char* end) {
        // Six bytes are enough to tell "SITE:" from anything longer.
        for (; p < end && first_length_ < static_cast<int>(sizeof first_); ++p)
            first_[first_length_++] = *p;
    }

    // A line with a first tab is a site line if that field was "SITE:". A
    // site line is only counted once its line feed has been seen.
    void endLine() {
        if (is_site_) {
            ++site_lines_;
            byte_sum_ += line_sum_;
        }
        field_ = 0;
        first_length_ = 0;
        is_site_ = false;
        line_sum_ = 0;
    }

    int field_ = 0;
    unsigned char first_[6] = {};
    int first_length_ = 0;
    bool is_site_ = false;
    std::uint64_t line_sum_ = 0;
    std::uint64_t byte_sum_ = 0;
    int site_lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs(
            "usage: parse_floor PANEL\n"
            "Reads a MaCS panel and prints the sum of the bytes of all haplotype fields\n"
            "and the number of site lines.\n",
            stderr);
        return 1;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "parse_floor: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<unsigned char> chunk(kChunkBytes);
    SiteFieldScanner scanner;
    for (;;) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::fprintf(stderr, "parse_floor: cannot read %s: %s\n", argv[1],
                         std::strerror(errno));
            return 1;
        }
        if (got == 0) break;
        scanner.scan(chunk.data(), chunk.data() + got);
    }
    close(fd);
    std::printf("%llu %d\n", static_cast<unsigned long long>(scanner.byteSum()),
                scanner.siteLines());
    return 0;
}
