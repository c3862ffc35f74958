// The BGZF writer: for texts that end on and around the edges of blocks and
// jobs, handed over in pieces of every size, at every level and on any number
// of threads, htslib reads back the text, bgzip -t passes the file and its
// bytes are the same for every number of threads; compressors give the same
// bytes for the same text wherever their state lies; and a failed write
// named.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bgzf_block.h"
#include "bgzf_writer.h"
#include "errors.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

// Text that compresses somewhat, as segment lines do, with or without zero
// bytes, or noise that does not compress at all, so that its blocks are
// stored.
enum class Kind { text, textWithZeros, noise };

std::string randomText(std::size_t length, Kind kind, std::mt19937& rng) {
    static const char kAlphabet[] = "0123456789\tS\n";
    const std::size_t letters = kind == Kind::text ? sizeof kAlphabet - 1 : sizeof kAlphabet;
    std::string text(length, ' ');
    for (char& c : text) c = kind == Kind::noise ? static_cast<char>(rng()) : kAlphabet[rng() % letters];
    return text;
}

// Lines of corvan-ibd's layout, whose repeats the matchers find.
std::string segmentLines(std::size_t length, std::mt19937& rng) {
    std::string text;
    while (text.size() < length) {
        const std::uint32_t start = rng() % 4000000;
        text += "S" + std::to_string(rng() % 2500) + "\t" + std::to_string(1 + rng() % 2) + "\tS" +
                std::to_string(rng() % 2500) + "\t" + std::to_string(1 + rng() % 2) + "\t1\t" +
                std::to_string(start) + "\t" + std::to_string(start + rng() % 200000) + "\t" +
                std::to_string(rng() % 200) + "." + std::to_string(rng() % 1000) + "\n";
    }
    text.resize(length);
    return text;
}

std::string readByHtslib(const std::string& path) {
    BGZF* file = bgzf_open(path.c_str(), "r");
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    EXPECT_EQ(bgzf_check_EOF(file), 1) << "no end-of-file block";
    std::string text;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = bgzf_read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(bgzf_close(file), 0);
    return text;
}

std::string byWriter(const std::string& text, const std::string& path, int threads, int level,
                     std::mt19937& rng) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    EXPECT_GE(fd, 0);
    corvan::BgzfWriter writer(fd, path, threads, level);
    for (std::size_t at = 0; at < text.size();) {
        // Single characters, through sputc, now and then.
        if (rng() % 8 == 0) {
            writer.sputc(text[at++]);
            continue;
        }
        const std::size_t n = std::min<std::size_t>(text.size() - at, rng() % 300000);
        writer.sputn(text.data() + at, static_cast<std::streamsize>(n));
        at += n;
    }
    writer.close();
    return readFile(path);
}

TEST(BgzfWriter, WritesValidBgzfOfTheTextOnAnyNumberOfThreads) {
    const std::size_t block = corvan::kBgzfBlockText;
    const std::size_t job = block * corvan::BgzfWriter::kBlocksPerJob;
    const std::string path = makeTempDir() + "/out.gz";
    std::mt19937 rng(11);
    for (const Kind kind : {Kind::text, Kind::textWithZeros, Kind::noise}) {
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                         job - 1, job, job + 1, 5 * job + 3 * block + 7}) {
            const std::string text = randomText(length, kind, rng);
            for (const int level : {0, 1, 3, 4, 6, 9}) {
                const std::string context = std::to_string(length) + (kind == Kind::noise ? " noise" : kind == Kind::text ? " text" : " text with zeros") +
                                            " bytes at level " + std::to_string(level);
                std::string oneThread;
                for (const int threads : {1, 2, 5}) {
                    const std::string bytes = byWriter(text, path, threads, level, rng);
                    EXPECT_EQ(readByHtslib(path), text) << context << " on " << threads << " threads";
                    EXPECT_EQ(std::system(("bgzip -t " + path).c_str()), 0) << context;
                    if (threads == 1) oneThread = bytes;
                    EXPECT_TRUE(bytes == oneThread) << context << ": other bytes on " << threads << " threads";
                }
            }
        }
    }
}

// Compressors made one after another hold their state at different places in
// memory, and each text comes out the same from all of them, whatever they
// compressed before. Thousands of short texts that repeat their first bytes
// are what shows a matcher whose hashes depend on where its state lies.
TEST(BgzfWriter, CompressorsGiveTheSameBytesForTheSameText) {
    std::mt19937 rng(3);
    std::vector<std::string> texts(3000);
    for (std::string& text : texts) {
        std::string record = randomText(8 + rng() % 32, Kind::text, rng);
        while (text.size() < 300) text += record;
    }
    texts.push_back(segmentLines(corvan::kBgzfBlockText, rng));
    std::vector<char> first(corvan::kBgzfMaxBlock), other(corvan::kBgzfMaxBlock);
    for (const int level : {1, 4, 7}) {
        std::vector<corvan::BgzfCompressor> compressors;
        for (int k = 0; k < 4; ++k) compressors.emplace_back(level);
        int differing = 0;
        for (std::size_t t = 0; t < texts.size(); ++t) {
            const std::string& text = texts[t];
            const std::size_t size = compressors[0].compress(text.data(), text.size(), first.data());
            for (std::size_t k = 1; k < compressors.size(); ++k) {
                // Now and then another text in between.
                if ((t + k) % 5 == 0) {
                    const std::string& between = texts[(7 * t + k) % texts.size()];
                    compressors[k].compress(between.data(), between.size(), other.data());
                }
                const std::size_t again = compressors[k].compress(text.data(), text.size(), other.data());
                if (again != size || !std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(size),
                                                 other.begin())) {
                    ++differing;
                    break;
                }
            }
        }
        EXPECT_EQ(differing, 0) << "texts of " << texts.size() << " compressed otherwise at level " << level;
    }
}

TEST(BgzfWriter, NamesTheOutputWhenAWriteFails) {
    std::mt19937 rng(5);
    const std::string text =
        randomText(3 * corvan::kBgzfBlockText * corvan::BgzfWriter::kBlocksPerJob, Kind::text, rng);
    for (const int threads : {1, 3}) {
        const int fd = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        try {
            corvan::BgzfWriter writer(fd, "/dev/full", threads, corvan::kDefaultCompressLevel);
            writer.sputn(text.data(), static_cast<std::streamsize>(text.size()));
            writer.close();
            ADD_FAILURE() << "no error on " << threads << " threads";
        } catch (const corvan::OutputError& e) {
            EXPECT_STREQ(e.what(), "error writing /dev/full: No space left on device");
        }
    }
}

}  // namespace
