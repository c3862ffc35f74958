// The BGZF writer against htslib's own: the same bytes for texts that end
// on and around the edges of blocks and jobs, handed over in pieces of every
// size, on any number of threads; and a failed write named.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

#include "bgzf_writer.h"
#include "errors.h"
#include "run_program.h"

namespace {

using namespace corvan::testing;

// Text that compresses somewhat, as segment lines do.
std::string randomText(std::size_t length, std::mt19937& rng) {
    std::string text(length, ' ');
    for (char& c : text) c = "0123456789\tS\n"[rng() % 13];
    return text;
}

std::string byHtslib(const std::string& text, const std::string& path) {
    BGZF* file = bgzf_open(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(bgzf_write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(bgzf_close(file), 0);
    return readFile(path);
}

std::string byWriter(const std::string& text, const std::string& path, int threads,
                     std::mt19937& rng) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    EXPECT_GE(fd, 0);
    corvan::BgzfWriter writer(fd, path, threads);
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

TEST(BgzfWriter, WritesHtslibsBytesOnAnyNumberOfThreads) {
    const std::size_t block = BGZF_BLOCK_SIZE;
    const std::size_t job = block * corvan::BgzfWriter::kBlocksPerJob;
    const std::string path = makeTempDir() + "/out.gz";
    std::mt19937 rng(11);
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                     job - 1, job, job + 1, 5 * job + 3 * block, 41 * job + 17}) {
        const std::string text = randomText(length, rng);
        const std::string expected = byHtslib(text, path);
        for (const int threads : {1, 2, 5}) {
            EXPECT_EQ(byWriter(text, path, threads, rng), expected)
                << length << " bytes on " << threads << " threads";
        }
    }
}

TEST(BgzfWriter, NamesTheOutputWhenAWriteFails) {
    std::mt19937 rng(5);
    const std::string text =
        randomText(3 * BGZF_BLOCK_SIZE * corvan::BgzfWriter::kBlocksPerJob, rng);
    for (const int threads : {1, 3}) {
        const int fd = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        try {
            corvan::BgzfWriter writer(fd, "/dev/full", threads);
            writer.sputn(text.data(), static_cast<std::streamsize>(text.size()));
            writer.close();
            ADD_FAILURE() << "no error on " << threads << " threads";
        } catch (const corvan::OutputError& e) {
            EXPECT_STREQ(e.what(), "error writing /dev/full: No space left on device");
        }
    }
}

}  // namespace
