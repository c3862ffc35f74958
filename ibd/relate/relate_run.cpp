#include "relate_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "errors.h"
#include "fixed_text.h"
#include "genetic_map.h"
#include "kinship.h"
#include "map_lookup.h"
#include "output_file.h"
#include "output_paths.h"
#include "pair_table.h"
#include "segment_lines.h"

namespace corvan {

namespace {

std::string withoutChr(const std::string& name) {
    return name.compare(0, 3, "chr") == 0 ? name.substr(3) : name;
}

// A segment's cM column and its length on the map may differ by the
// column's rounding to three decimals; more means another map.
constexpr double kMapTolerance = 0.001;

// The chromosomes of the genome, each with its map.
class Genome {
public:
    Genome(const std::vector<std::string>& maps, const char* chromosomesText);

    struct Chromosome {
        std::string name;
        MapLookup map;
        std::string seenAt;  // where its segments began; empty: not yet read
    };
    // The chromosome of this name, with or without "chr"; nullptr when the
    // genome has none.
    Chromosome* find(const std::string& name);
    double lengthCM() const;
    const std::vector<Chromosome>& chromosomes() const { return chromosomes_; }

private:
    void addMap(const std::string& argument);
    void addChromosome(const std::string& name, const ChromosomeMap& map, const std::string& path);

    std::vector<std::unique_ptr<GeneticMap>> maps_;
    std::vector<Chromosome> chromosomes_;
    std::unordered_map<std::string, std::size_t> byName_;  // without "chr"
    std::unordered_map<std::string, std::string> mapOf_;   // the map file of each
};

Genome::Genome(const std::vector<std::string>& maps, const char* chromosomesText) {
    if (maps.empty()) {
        throw RelateUsageError{"give the genetic map with --map: the stretches where segments "
                               "overlap are measured on it"};
    }
    for (const std::string& argument : maps) addMap(argument);
    if (!chromosomesText) return;
    // Only the chromosomes listed, in their order.
    std::vector<Chromosome> all = std::move(chromosomes_);
    std::unordered_map<std::string, std::size_t> index = std::move(byName_);
    chromosomes_.clear();
    byName_.clear();
    const std::string list = chromosomesText;
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string name = list.substr(from, comma - from);
        from = comma + 1;
        if (name.empty()) {
            throw RelateUsageError{"--chromosomes needs names separated by commas, not '" + list +
                                   "'"};
        }
        const auto found = index.find(withoutChr(name));
        if (found == index.end()) {
            throw RelateUsageError{"--chromosomes names " + name + ", which no --map holds"};
        }
        if (byName_.count(withoutChr(name))) {
            throw RelateUsageError{"--chromosomes names " + name + " twice"};
        }
        byName_.emplace(withoutChr(name), chromosomes_.size());
        chromosomes_.push_back(all[found->second]);
    }
}

// FILE, or CHROM=FILE for a map of one chromosome, or one of a map's.
void Genome::addMap(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    const std::string path = equals == std::string::npos ? argument : argument.substr(equals + 1);
    const std::string chrom = equals == std::string::npos ? "" : argument.substr(0, equals);
    maps_.emplace_back(new GeneticMap(path));
    const GeneticMap& map = *maps_.back();
    if (!chrom.empty()) {
        const ChromosomeMap* one = map.find(chrom);
        if (!one) throw InputError("the map " + path + " holds no chromosome " + chrom);
        addChromosome(chrom, *one, path);
    } else if (!map.hasChromosomes()) {
        throw RelateUsageError{"the map " + path + " has no chromosome column: give it as --map "
                               "CHROM=" + path};
    } else {
        for (const ChromosomeMap& one : map.chromosomes()) addChromosome(one.name, one, path);
    }
}

void Genome::addChromosome(const std::string& name, const ChromosomeMap& map,
                           const std::string& path) {
    const std::string key = withoutChr(name);
    const auto before = mapOf_.find(key);
    if (before != mapOf_.end()) {
        throw RelateUsageError{"chromosome " + name + " is in two maps, " + before->second +
                               " and " + path + ": give each chromosome's map once"};
    }
    mapOf_.emplace(key, path);
    byName_.emplace(key, chromosomes_.size());
    chromosomes_.push_back(Chromosome{name, MapLookup(map), ""});
}

Genome::Chromosome* Genome::find(const std::string& name) {
    const auto found = byName_.find(withoutChr(name));
    return found == byName_.end() ? nullptr : &chromosomes_[found->second];
}

double Genome::lengthCM() const {
    double total = 0;
    for (const Chromosome& c : chromosomes_) total += c.map.length();
    return total;
}

// Text gathered in large pieces for an output, whose stream buffer writes
// each piece it is given straight to the file.
class TextOutput {
public:
    explicit TextOutput(const std::string& path) : file_(path, 1), text_(kPiece + 512) {}
    // Room for at least n more bytes at the end (not cleared: a row's room
    // is far larger than the row).
    char* room(std::size_t n) {
        if (used_ + n > text_.size()) {
            flush();
            if (n > text_.size()) text_.resize(n);
        }
        return text_.data() + used_;
    }
    // The text ends at p, inside the room given last.
    void end(char* p) {
        used_ = static_cast<std::size_t>(p - text_.data());
        if (used_ >= kPiece) flush();
    }
    void write(std::string_view text) {
        char* p = room(text.size());
        std::copy(text.begin(), text.end(), p);
        end(p + text.size());
    }
    void close() {
        flush();
        file_.close();
    }
    // Once every output is closed: gives the file its name.
    void commit() { file_.commit(); }
    void discard() { file_.discard(); }

private:
    static constexpr std::size_t kPiece = std::size_t(1) << 20;
    void flush() {
        file_.buffer().sputn(text_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }
    OutputFile file_;
    std::vector<char> text_;
    std::size_t used_ = 0;
};

char* put(char* p, std::string_view text) { return std::copy(text.begin(), text.end(), p); }

// --pieces: each stretch of IBD1 or IBD2 of each pair, as its chromosome ends.
class PieceFile : public PieceListener {
public:
    PieceFile(TextOutput& out, const SampleNames& names) : out_(out), names_(names) {
        out_.write("sample1\tsample2\tchrom\tstart\tend\tcM\tsharing\n");
    }
    void setChromosome(const std::string& name) { chrom_ = name; }
    void piece(const PairTotals& pair, const SharedPiece& piece) override {
        const std::string_view a = names_.name(pair.first);
        const std::string_view b = names_.name(pair.second);
        char* p = out_.room(a.size() + b.size() + chrom_.size() + 2 * 11 + kMaxFixedBytes + 16);
        p = put(p, a);
        *p++ = '\t';
        p = put(p, b);
        *p++ = '\t';
        p = put(p, chrom_);
        *p++ = '\t';
        p = formatInt(p, piece.start);
        *p++ = '\t';
        p = formatInt(p, piece.end);
        *p++ = '\t';
        p = formatFixed(p, piece.cM, 3);
        p = put(p, piece.sharing == Sharing::ibd2 ? "\tIBD2\n" : "\tIBD1\n");
        out_.end(p);
    }

private:
    TextOutput& out_;
    const SampleNames& names_;
    std::string chrom_;
};

// The outputs of a run, removed again when it fails.
struct Outputs {
    std::unique_ptr<TextOutput> table;
    std::unique_ptr<TextOutput> pieces;
    std::unique_ptr<TextOutput> genome;

    // Every output closed first, so that none appears under its name while
    // another may still fail.
    void close() {
        for (auto* out : {&table, &pieces, &genome}) {
            if (*out) (*out)->close();
        }
        for (auto* out : {&table, &pieces, &genome}) {
            if (*out) (*out)->commit();
        }
    }
    void discard() {
        for (auto* out : {&table, &pieces, &genome}) {
            if (*out) (*out)->discard();
        }
    }
};

// The pairs and their sharing, read from every segment file in turn.
class Reader {
public:
    explicit Reader(Genome& genome) : genome_(genome) {}
    // Where each pair's pieces go as their chromosome ends.
    void setPieces(PieceFile* pieces) { pieces_ = pieces; }

    void read(const std::string& path);
    const PairTable& pairs() const { return pairs_; }
    // Once every file is read: the memory that only reading needs goes.
    void finish() { pairs_.finish(); }
    const SampleNames& names() const { return sampleNames_; }
    std::vector<std::string> warnings() const;

private:
    void startChromosome(const SegmentLine& line, const SegmentLines& file);
    void endChromosome();
    void addBatch();
    double lengthOnMap(const SegmentLine& line, const SegmentLines& file);

    Genome& genome_;
    PieceFile* pieces_ = nullptr;
    SampleNames sampleNames_;
    PairTable pairs_;
    static constexpr int kBatch = SampleNames::kMaxNames / 2;
    SampleSegment batch_[kBatch];
    std::string_view names_[2 * kBatch];  // the samples of each, in the reader's buffer
    int batched_ = 0;
    Genome::Chromosome* chromosome_ = nullptr;  // the one being read
    long long segments_ = 0;
    long long offMap_ = 0;  // segments whose cM column the map does not give
    std::string firstOffMap_;
    std::vector<std::string> cutFiles_;
};

// The lines of a batch wait for their names to be numbered together, which
// they are before the reader's buffer, which their names point into, moves.
void Reader::read(const std::string& path) {
    SegmentLines file(path);
    SegmentLine line;
    for (;;) {
        if (!file.nextInBuffer(line)) {
            addBatch();
            if (!file.next(line)) break;
        }
        if (!chromosome_ || line.chrom != chromosome_->name) startChromosome(line, file);
        if (line.sample1 == line.sample2) {
            throw InputError(file.where() + "a segment of sample " + std::string(line.sample1) +
                             " with itself: segments within one sample (homozygosity by "
                             "descent) are no relatedness; leave them out (corvan-ibd --hbd)");
        }
        names_[2 * batched_] = line.sample1;
        names_[2 * batched_ + 1] = line.sample2;
        batch_[batched_++] = SampleSegment{-1, line.hap1, -1, line.hap2, line.start, line.end,
                                           lengthOnMap(line, file)};
        if (batched_ == kBatch) addBatch();
        ++segments_;
    }
    endChromosome();
    if (file.lastLineCut()) cutFiles_.push_back(file.name());
}

// A line of another chromosome than the one before: that one ends, and this
// one must be in the genome and new.
void Reader::startChromosome(const SegmentLine& line, const SegmentLines& file) {
    endChromosome();
    const std::string name(line.chrom);
    chromosome_ = genome_.find(name);
    if (!chromosome_) {
        throw InputError(file.where() + "chromosome " + name +
                         " has no map: give its map with --map, or leave its segments out "
                         "(with --chromosomes, it must be listed)");
    }
    if (!chromosome_->seenAt.empty()) {
        throw InputError(file.where() + "chromosome " + name + " comes back: its segments began at " +
                         chromosome_->seenAt + "; each chromosome's segments must come together");
    }
    chromosome_->seenAt = file.where();
    chromosome_->seenAt.resize(chromosome_->seenAt.size() - 2);  // without ": "
    // The name as the segment files write it.
    chromosome_->name = name;
    if (pieces_) pieces_->setChromosome(name);
}

void Reader::addBatch() {
    int ids[2 * kBatch];
    sampleNames_.idsOf(names_, 2 * batched_, ids);
    for (int i = 0; i < batched_; ++i) {
        batch_[i].a = ids[2 * i];
        batch_[i].b = ids[2 * i + 1];
    }
    pairs_.add(batch_, batched_);
    batched_ = 0;
}

void Reader::endChromosome() {
    if (!chromosome_) return;
    addBatch();
    pairs_.endChromosome(chromosome_->map, pieces_);
    chromosome_ = nullptr;
}

// The segment's length on the map, counting the segments whose cM column
// says otherwise.
double Reader::lengthOnMap(const SegmentLine& line, const SegmentLines& file) {
    const MapLookup& map = chromosome_->map;
    const double onMap = map.cMAt(line.end) - map.cMAt(line.start);
    if (std::fabs(onMap - line.cM) > kMapTolerance && offMap_++ == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "%.3f cM in the file, %.3f on the map", line.cM, onMap);
        firstOffMap_ = file.where() + text;
    }
    return onMap;
}

std::vector<std::string> Reader::warnings() const {
    std::vector<std::string> warnings;
    for (const std::string& name : cutFiles_) {
        warnings.push_back("the last line of " + name +
                           " has no line feed and was not read: is the file complete?");
    }
    if (offMap_ > 0) {
        warnings.push_back(std::to_string(offMap_) + " of " + std::to_string(segments_) +
                           " segments are longer or shorter on the map than their cM column "
                           "says (the first at " + firstOffMap_ +
                           "): were they found with another map? Lengths here are the map's");
    }
    return warnings;
}

double minTotalOf(const RelateOptions& options) {
    if (!options.minTotalCMText) return 0;
    char* end;
    errno = 0;
    const double value = std::strtod(options.minTotalCMText, &end);
    if (end == options.minTotalCMText || *end != '\0' || errno == ERANGE || !(value >= 0) ||
        value > 1e12) {
        throw RelateUsageError{std::string("--min-total-cm needs a length in cM from 0 to 10^12, "
                                           "not '") + options.minTotalCMText + "'"};
    }
    return value;
}

// A row of the table: what it writes, so that neither the sort nor the
// writing reaches back into the pairs, which lie all over memory.
struct Row {
    double kinship;
    double ibd1CM;
    double ibd2CM;
    int first;
    int second;
    int segments;
};

// The kinship as an unsigned key that is the smaller the larger the
// kinship: the bits of a non-negative double grow with it, and those of a
// negative one (never a kinship) are turned around.
std::uint64_t closenessKey(double kinship) {
    const double value = kinship + 0.0;  // -0 as +0, as comparisons have it
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 63) ? bits : ~(bits | std::uint64_t(1) << 63);
}

bool closerFirst(const Row& x, const Row& y) {
    if (x.kinship != y.kinship) return x.kinship > y.kinship;
    if (x.first != y.first) return x.first < y.first;
    return x.second < y.second;
}

// The rows of the table, in order.
struct Rows {
    std::unique_ptr<Row[]> row;  // left uninitialised until placed
    std::size_t count = 0;
    const Row* begin() const { return row.get(); }
    const Row* end() const { return row.get() + count; }
};

// The rows of the pairs for which written(pair) holds, closest relatives
// first, ties in the order the samples came. They are placed straight into
// buckets of the top bits of their key's range (about 64 rows a bucket), in
// position order of the pairs, and each bucket is sorted alone: a bucket
// fits in the caches where one sort of millions of rows would go to memory
// at every level.
template <class Written>
Rows closestFirst(const PairTable& pairs, double genomeCM, Written written) {
    const auto kinship = [&](const PairTotals& p) { return kinshipOf(p.ibd1CM, p.ibd2CM, genomeCM); };
    Rows rows;
    std::uint64_t low = ~std::uint64_t(0), high = 0;
    for (int i = 0; i < pairs.pairs(); ++i) {
        const PairTotals& p = pairs.totals(i);
        if (!written(p)) continue;
        const std::uint64_t key = closenessKey(kinship(p));
        low = std::min(low, key);
        high = std::max(high, key);
        ++rows.count;
    }
    if (rows.count == 0) return rows;
    rows.row.reset(new Row[rows.count]);
    int bucketBits = 10;
    while (bucketBits < 22 && (rows.count >> bucketBits) > 64) ++bucketBits;
    int shift = 0;
    while (((high - low) >> shift) >> bucketBits) ++shift;
    std::vector<std::uint32_t> start((std::size_t(1) << bucketBits) + 1, 0);
    const auto bucket = [&](const PairTotals& p) { return (closenessKey(kinship(p)) - low) >> shift; };
    for (int i = 0; i < pairs.pairs(); ++i) {
        const PairTotals& p = pairs.totals(i);
        if (written(p)) ++start[bucket(p) + 1];
    }
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (int i = 0; i < pairs.pairs(); ++i) {
        const PairTotals& p = pairs.totals(i);
        if (written(p)) {
            rows.row[next[bucket(p)]++] = Row{kinship(p), p.ibd1CM, p.ibd2CM, p.first, p.second, p.segments};
        }
    }
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        if (start[b + 1] - start[b] > 1) {
            std::sort(rows.row.get() + start[b], rows.row.get() + start[b + 1], closerFirst);
        }
    }
    return rows;
}

void writeTable(TextOutput& out, Reader& reader, double genomeCM, double minTotalCM) {
    reader.finish();
    const Rows rows = closestFirst(reader.pairs(), genomeCM, [&](const PairTotals& p) {
        return p.ibd1CM + p.ibd2CM >= minTotalCM;
    });
    out.write("sample1\tsample2\tsegments\tibd1_cM\tibd2_cM\ttotal_cM\tibd1_fraction\t"
              "ibd2_fraction\tkinship\tdegree\n");
    const SampleNames& names = reader.names();
    for (const Row& row : rows) {
        const std::string_view a = names.name(row.first);
        const std::string_view b = names.name(row.second);
        const double ibd2Fraction = row.ibd2CM / genomeCM;
        char* p = out.room(a.size() + b.size() + 16 + 6 * kMaxFixedBytes + 32);
        p = put(p, a);
        *p++ = '\t';
        p = put(p, b);
        *p++ = '\t';
        p = formatInt(p, row.segments);
        for (const double cM : {row.ibd1CM, row.ibd2CM, row.ibd1CM + row.ibd2CM}) {
            *p++ = '\t';
            p = formatFixed(p, cM, 3);
        }
        for (const double value : {row.ibd1CM / genomeCM, ibd2Fraction, row.kinship}) {
            *p++ = '\t';
            p = formatFixed(p, value, 6);
        }
        *p++ = '\t';
        p = put(p, degreeName(degreeOf(row.kinship, ibd2Fraction)));
        *p++ = '\n';
        out.end(p);
    }
}

void writeGenome(TextOutput& out, const Genome& genome) {
    std::string text = "genome_cM\tchromosomes\n";
    char number[kMaxFixedBytes];
    text.append(number, formatFixed(number, genome.lengthCM(), 3));
    text += '\t';
    for (std::size_t i = 0; i < genome.chromosomes().size(); ++i) {
        text += (i ? "," : "") + genome.chromosomes()[i].name;
    }
    out.write(text + "\n");
}

// Refuses a run whose output would overwrite one of its inputs or another
// of its outputs, before anything is opened.
void checkOutputPaths(const RelateOptions& options) {
    std::vector<NamedPath> inputs;
    for (const std::string& input : options.inputs) inputs.push_back({"input", "a segment file to read", input});
    for (const std::string& map : options.maps) {
        const std::size_t equals = map.find('=');
        inputs.push_back({"--map", "a map", equals == std::string::npos ? map : map.substr(equals + 1)});
    }
    const std::vector<NamedPath> outputs = {{"-o", "", options.output},
                                            {"--pieces", "", options.pieces},
                                            {"--genome-out", "", options.genomeOutput}};
    const std::string clash = outputClash(inputs, outputs);
    if (!clash.empty()) throw RelateUsageError{clash};
}

}  // namespace

int runRelate(const RelateOptions& options) {
    const double minTotalCM = minTotalOf(options);
    if (options.inputs.empty()) {
        throw RelateUsageError{"give the segment files (.ibd or .ibd.gz; - for standard input) "
                               "after the options"};
    }
    checkOutputPaths(options);
    Genome genome(options.maps, options.chromosomesText);
    const double genomeCM = genome.lengthCM();
    if (!(genomeCM > 0)) {
        throw RelateUsageError{"the maps give the genome no length in cM: every position has "
                               "the same cM"};
    }
    Outputs outputs;
    try {
        outputs.table.reset(new TextOutput(options.output));
        if (!options.pieces.empty()) outputs.pieces.reset(new TextOutput(options.pieces));
        if (!options.genomeOutput.empty()) outputs.genome.reset(new TextOutput(options.genomeOutput));
        std::unique_ptr<Reader> reader(new Reader(genome));
        std::unique_ptr<PieceFile> pieces;
        if (outputs.pieces) {
            pieces.reset(new PieceFile(*outputs.pieces, reader->names()));
            reader->setPieces(pieces.get());
        }
        for (const std::string& input : options.inputs) reader->read(input);
        writeTable(*outputs.table, *reader, genomeCM, minTotalCM);
        if (outputs.genome) writeGenome(*outputs.genome, genome);
        outputs.close();
        for (const std::string& warning : reader->warnings()) {
            std::fprintf(stderr, "corvan-relate: warning: %s\n", warning.c_str());
        }
    } catch (...) {
        outputs.discard();
        throw;
    }
    return 0;
}

}  // namespace corvan
