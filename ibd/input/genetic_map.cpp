/*
 * Reads a genetic map line by line into bp and cM vectors per chromosome, then turns positions
 * into cM by interpolation. LineSource supplies the lines, splitFields cuts them in place, and the
 * GeneticMap constructor takes the column layout from the first line that has fields. The order it
 * enforces, bp strictly rising and cM never falling, is what bisect and MapCursor::at rely on. A
 * MapCursor only moves forward, so going back to an earlier position needs a new one.
 */
#include "genetic_map.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "byte_source.h"
#include "errors.h"

namespace corvan {

namespace {

std::string withoutChr(const std::string& name) {
    return name.compare(0, 3, "chr") == 0 ? name.substr(3) : name;
}

// The lines of a text, plain or gzip, one at a time into a buffer of the
// caller's; a last line without a line feed counts as a line.
class LineSource {
public:
    explicit LineSource(ByteSource& source) : source_(source), buf_(new char[kReadChunk]) {}

    // A line that crosses the end of the buffer is gathered in pieces, the loop refilling until it
    // meets a line feed. Returns false only when a read gives 0 bytes with nothing gathered.
    bool next(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == end_) {
                pos_ = 0;
                end_ = source_.read(buf_.get(), kReadChunk);
                if (end_ == 0) return !line.empty();
            }
            const char* start = buf_.get() + pos_;
            const void* nl = std::memchr(start, '\n', end_ - pos_);
            const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                                     : end_ - pos_;
            line.append(start, n);
            pos_ += n;
            if (nl) {
                ++pos_;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
    }

private:
    ByteSource& source_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Cuts line at its spaces and tabs, in place, into fields (which keeps its
// room from line to line); the fields end in '\0'.
void splitFields(std::string& line, std::vector<char*>& fields) {
    line.push_back('\0');
    fields.clear();
    char* p = &line[0];
    char* const end = p + line.size() - 1;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t')) *p++ = '\0';
        if (p == end) break;
        fields.push_back(p);
        while (p < end && *p != ' ' && *p != '\t') ++p;
    }
}

// True only when strtod consumes the whole text without a range error; errno is cleared first
// because a successful call leaves an older value in place.
bool isNumber(const char* text) {
    char* end;
    errno = 0;
    std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0;
}

enum class Layout { plink, hapmap, unnamed };

struct Columns {
    int count;
    int chrom;  // -1: none
    int bp;
    int cM;
};

Columns columnsOf(Layout layout) {
    switch (layout) {
        case Layout::plink: return {4, 0, 3, 2};
        case Layout::hapmap: return {4, 0, 1, 3};
        case Layout::unnamed: break;
    }
    return {3, -1, 0, 2};
}

}  // namespace

GeneticMap::GeneticMap(const std::string& path) : path_(path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw InputError("cannot open the map " + path + ": " + std::strerror(errno));
    }
    ByteSource source(*file.rdbuf(), path);
    LineSource lines(source);
    std::string line;
    long long number = 0;
    Columns columns{0, 0, 0, 0};
    long long chromLine = 0;  // the first line of the current chromosome
    auto finishChromosome = [&]() {
        if (!chromosomes_.empty() && chromosomes_.back().bp.size() < 2) {
            throw InputError(lineRef(path, chromLine) + "chromosome " + chromosomes_.back().name +
                             " has only one position in the map: interpolation needs two or "
                             "more");
        }
    };
    std::vector<char*> fields;
    while (lines.next(line)) {
        ++number;
        splitFields(line, fields);
        if (fields.empty()) continue;
        if (columns.count == 0) {
            // The first line tells the layout: PLINK's has numbers in its
            // last two fields; a HapMap header has words.
            if (fields.size() == 4 && isNumber(fields[2]) && isNumber(fields[3])) {
                // No continue here: this layout has no header, so the line is itself the first map
                // position and goes on to the checks below.
                columns = columnsOf(Layout::plink);
            } else if ((fields.size() == 4 || fields.size() == 3) && !isNumber(fields.back())) {
                columns = columnsOf(fields.size() == 4 ? Layout::hapmap : Layout::unnamed);
                unnamed_ = columns.chrom < 0;
                continue;
            } else {
                throw InputError(lineRef(path, number) +
                                 "not a genetic map: expected the PLINK layout (chromosome id cM "
                                 "bp) or a HapMap header (Chromosome Position(bp) Rate(cM/Mb) "
                                 "Map(cM), or position rate map)");
            }
        }
        if (static_cast<int>(fields.size()) != columns.count) {
            throw InputError(lineRef(path, number) + "a map line of this layout has " +
                             std::to_string(columns.count) + " fields; this one has " +
                             std::to_string(fields.size()));
        }
        char* end;
        errno = 0;
        const long bp = std::strtol(fields[columns.bp], &end, 10);
        // errno catches a value beyond long, which strtol clamps; the INT_MAX test covers a wider
        // long, since bp is stored as int.
        if (*end != '\0' || end == fields[columns.bp] || bp < 0 || bp > INT_MAX || errno) {
            throw InputError(lineRef(path, number) + "the position '" + fields[columns.bp] +
                             "' is not a base-pair position");
        }
        const double cM = std::strtod(fields[columns.cM], &end);
        // strtod also accepts nan and inf. A NaN would slip through the order test below, where
        // comparing it gives false; the bounds stop infinities and overflowed values.
        if (*end != '\0' || end == fields[columns.cM] || !(cM == cM) || cM > 1e300 || cM < -1e300) {
            throw InputError(lineRef(path, number) + "the genetic position '" +
                             fields[columns.cM] + "' is not a number of cM");
        }
        // A string only for the first line of a chromosome.
        const char* const chromText = columns.chrom < 0 ? "" : fields[columns.chrom];
        // Names are compared as written but keyed without the prefix, so lines of "chr1" followed
        // by "1" count as a change of chromosome, and the second spelling is refused because its
        // key is taken.
        if (chromosomes_.empty() || chromosomes_.back().name != chromText) {
            const std::string chrom = chromText;
            finishChromosome();
            const std::string key = withoutChr(chrom);
            if (byName_.count(key)) {
                throw InputError(lineRef(path, number) + "chromosome " + chrom +
                                 " comes back after other chromosomes: keep each chromosome's "
                                 "lines together");
            }
            // An index, not a pointer, because chromosomes_ may move its elements as it grows.
            byName_.emplace(key, chromosomes_.size());
            chromosomes_.push_back(ChromosomeMap{chrom, {}, {}});
            chromLine = number;
        }
        ChromosomeMap& map = chromosomes_.back();
        // Equal positions are refused as well: two of them would make an interval of zero width,
        // by which MapCursor::at would divide.
        if (!map.bp.empty() && bp <= map.bp.back()) {
            throw InputError(lineRef(path, number) + "position " + std::to_string(bp) +
                             " does not increase on the previous line's " +
                             std::to_string(map.bp.back()) + ": sort the map by position");
        }
        if (!map.cM.empty() && cM < map.cM.back()) {
            throw InputError(lineRef(path, number) + "the genetic position " +
                             fields[columns.cM] + " cM is less than the previous line's: cM "
                             "must not decrease along a chromosome");
        }
        map.bp.push_back(static_cast<int>(bp));
        map.cM.push_back(cM);
    }
    finishChromosome();
    // Reached by an empty text or a header alone; find relies on at least one entry when it
    // returns front().
    if (chromosomes_.empty()) throw InputError(path + ": the map holds no positions");
}

const ChromosomeMap* GeneticMap::find(const std::string& chrom) const {
    if (unnamed_) return &chromosomes_.front();
    const auto found = byName_.find(withoutChr(chrom));
    return found == byName_.end() ? nullptr : &chromosomes_[found->second];
}

double cMWithoutMap(int position, MapRule rule) {
    return rule == MapRule::hapIbd ? 1e-6 * position : position / 1e6;
}

namespace {

// Where the classic midpoint bisection of the sorted values first meets
// key; when it does not, -1 - the index of the first value above key.
long long bisect(const std::vector<double>& values, double key) {
    long long low = 0;
    long long high = static_cast<long long>(values.size()) - 1;
    while (low <= high) {
        const long long middle = (low + high) / 2;
        const double value = values[static_cast<std::size_t>(middle)];
        if (value < key) {
            low = middle + 1;
        } else if (value > key) {
            high = middle - 1;
        } else {
            return middle;
        }
    }
    // With values 0, 1, 3 and key 2, low ends at 2 and the result is -3: the first value above is
    // at 3 - 1 = 2, the last below at 3 - 2 = 1.
    return -1 - low;
}

}  // namespace

MapCursor::MapCursor(const ChromosomeMap& map, MapRule rule) : map_(map), rule_(rule) {
    if (rule != MapRule::hapIbd) return;
    const std::vector<double>& cM = map.cM;
    const long long last = static_cast<long long>(cM.size()) - 1;
    // For cM 0, 4, 8, 12 the key 7 gives -3 and endAnchor_ 1 (4 cM); the key 5 then gives -3 and
    // startAnchor_ 2 (8 cM). On a map shorter than 5 cM the clamps choose the first and last
    // positions, so the whole map sets the rate.
    long long found = bisect(cM, cM.back() - 5.0);
    if (found < 0) found = -found - 2;  // the last below
    endAnchor_ = static_cast<std::size_t>(std::max(found, 0LL));
    found = bisect(cM, cM.front() + 5.0);
    if (found < 0) found = -found - 1;  // the first above
    startAnchor_ = static_cast<std::size_t>(std::min(found, last));
}

// interval_ never moves back, so a smaller position after a larger one could be read off the wrong
// interval. The loop stops at the last interval, which thus also serves positions past the end.
double MapCursor::at(int position) {
    const std::vector<int>& bp = map_.bp;
    const std::vector<double>& cM = map_.cM;
    while (interval_ + 2 < bp.size() && bp[interval_ + 1] <= position) ++interval_;
    std::size_t a = interval_;
    std::size_t b = interval_ + 1;
    if (rule_ == MapRule::endInterval) {
        // For bp 100, 200 and cM 1, 2, position 250 gives 1 + 0.01 * 150 = 2.5.
        const double rate = (cM[b] - cM[a]) / (bp[b] - bp[a]);
        return cM[a] + rate * (static_cast<double>(position) - bp[a]);
    }
    // An exact hit skips arithmetic that could round. b can match only at the map's last position,
    // since the loop steps past the others.
    if (position == bp[a]) return cM[a];
    if (position == bp[b]) return cM[b];
    // Before the start a is 0 and b moves out to the anchor, making the fraction negative; past
    // the end b is the last position and a moves back, making it exceed 1.
    if (position < bp.front()) b = startAnchor_;
    if (position > bp.back()) a = endAnchor_;
    return cM[a] + static_cast<double>(position - bp[a]) / (bp[b] - bp[a]) * (cM[b] - cM[a]);
}

}  // namespace corvan
