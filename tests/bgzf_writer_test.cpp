// The BGZF writer: for texts that end on and around the edges of blocks and
// jobs, handed over in pieces of every size, at every level and on any number
// of threads, htslib reads back the text and bgzip -t passes the file; and a
// failed write named.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bgzf_block.h"
#include "bgzf_writer.h"
#include "errors.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

// Text that compresses somewhat, as segment lines do, or (noise) not at all,
// so that its blocks are stored.
std::string randomText(std::size_t length, bool noise, std::mt19937& rng) {
    std::string text(length, ' ');
    for (char& c : text) c = noise ? static_cast<char>(rng()) : "0123456789\tS\n"[rng() % 13];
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
    for (const bool noise : {false, true}) {
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                         job - 1, job, job + 1, 5 * job + 3 * block + 7}) {
            const std::string text = randomText(length, noise, rng);
            for (const int level : {0, 1, 3, 4, 6, 9}) {
                const std::string context = std::to_string(length) + (noise ? " noise" : " text") +
                                            " bytes at level " + std::to_string(level);
                for (const int threads : {1, 2, 5}) {
                    byWriter(text, path, threads, level, rng);
                    EXPECT_EQ(readByHtslib(path), text) << context << " on " << threads << " threads";
                    EXPECT_EQ(std::system(("bgzip -t " + path).c_str()), 0) << context;
                }
            }
        }
    }
}

TEST(BgzfWriter, NamesTheOutputWhenAWriteFails) {
    std::mt19937 rng(5);
    const std::string text =
        randomText(3 * corvan::kBgzfBlockText * corvan::BgzfWriter::kBlocksPerJob, false, rng);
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
