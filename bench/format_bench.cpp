// Time of corvan-ibd's segment lines alone: random segments between M
// haplotypes, in batches that end at one site each as the sweep reports
// them, formatted by a SegmentWriter into a sink that drops the text.
//
//     format_bench [M] [lines] [rounds] [run] [name]
//
// Prints nanoseconds per line for each layout (ibd, table, match), the
// best of the rounds, and the bytes per line. The names are of name to
// name + 5 characters (7: 7 to 12, as in most panels); at a million
// haplotypes they lie far outside the caches, as the segments of a large
// panel pick them at random. The lines of a batch
// come in runs of 1 to run lines (16) that share their start, as the sweep
// reports the pairs of two groups of haplotypes that diverged at one site
// (on macs-m5000 at --min-sites 1000, 87% of the lines share their start
// and end with the line before); run 1 gives every line a start of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chromosome_sites.h"
#include "ibd_input.h"
#include "line_buffer.h"
#include "random.h"
#include "segment_writer.h"

namespace {

// Counts the bytes it is handed and keeps its buffer.
class NullSink : public corvan::PieceSink {
public:
    void takePiece(std::vector<char>&, std::size_t used) override { bytes += used; }
    long long bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += n;
        return n;
    }
};

// The samples: diploid, named by random letters and digits.
class Panel : public corvan::RecordInput {
public:
    Panel(int M, int shortest, corvan::testing::Random& random) : RecordInput("bench") {
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
        std::string name;
        for (int s = 0; s < M / 2; ++s) {
            name.resize(static_cast<std::size_t>(random.between(shortest, shortest + 5)));
            for (char& c : name) c = kChars[random.below(static_cast<int>(sizeof kChars - 1))];
            samples_.add(name, 2);
        }
    }
    bool next() override { return false; }
    long long bytesRead() const override { return 0; }
};

struct Batch {
    std::vector<corvan::Match> matches;
};

// Batches of matches that end at one site each, the sites increasing, with
// random haplotypes, in runs of up to run lines with one start.
std::vector<Batch> randomBatches(int M, int lines, int sites, int run,
                                 corvan::testing::Random& random) {
    std::vector<Batch> batches;
    int end = 5000;
    for (int made = 0; made < lines;) {
        Batch batch;
        const int count = std::min(lines - made, random.between(1, 400));
        int start = 0;
        for (int i = 0, left = 0; i < count; ++i, --left) {
            if (left == 0) {
                start = end - random.between(999, 4999);
                left = random.between(1, run);
            }
            const int a = random.below(M);
            int b = random.below(M - 1);
            if (b >= a) ++b;
            batch.matches.push_back({a, b, start, end});
        }
        made += count;
        batches.push_back(std::move(batch));
        end = end + 1 < sites ? end + 1 : 5000;
    }
    return batches;
}

}  // namespace

int main(int argc, char** argv) {
    const int M = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 2000000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const int run = argc > 4 ? std::atoi(argv[4]) : 16;
    const int name = argc > 5 ? std::atoi(argv[5]) : 7;
    corvan::testing::Random random(11);
    const Panel panel(M, name, random);
    const int sites = 100000;
    corvan::ChromosomeSites chromosome;
    chromosome.name = "chr20";
    int position = 60000;
    double cM = 0.1;
    for (int k = 0; k < sites; ++k) {
        position += random.between(1, 600);
        cM += random.between(0, 1000) * 1e-6;
        chromosome.position.push_back(position);
        chromosome.cM.push_back(cM);
    }
    const std::vector<Batch> batches = randomBatches(M, lines, sites, run, random);
    const struct {
        const char* name;
        corvan::Layout layout;
    } layouts[] = {{"ibd", corvan::Layout::ibd},
                   {"table", corvan::Layout::table},
                   {"match", corvan::Layout::match}};
    for (const auto& layout : layouts) {
        double best = 1e300;
        long long bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            NullSink sink;
            corvan::SegmentWriter writer(layout.layout, panel.samples(), sink, nullptr);
            writer.startChromosome(chromosome);
            const auto start = std::chrono::steady_clock::now();
            for (const Batch& batch : batches) {
                writer.take(batch.matches.data(), static_cast<int>(batch.matches.size()));
            }
            writer.flush();
            const std::chrono::duration<double, std::nano> took =
                std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count() / lines);
            bytes = sink.bytes;
        }
        std::printf("%-6s M=%d: %.1f ns per line, %.1f bytes per line\n", layout.name, M, best,
                    static_cast<double>(bytes) / lines);
    }
    return 0;
}
