// One BGZF block: a gzip member whose extra field BC holds the member's size
// less one, so that a reader can find the blocks and seek among them.
#ifndef CORVAN_BGZF_BLOCK_H
#define CORVAN_BGZF_BLOCK_H

#include <cstddef>
#include <memory>

namespace corvan {

// The text of one block at most, as htslib cuts it; the block at most.
constexpr std::size_t kBgzfBlockText = 0xff00;
constexpr std::size_t kBgzfMaxBlock = 0x10000;
// The empty block that ends a BGZF file.
constexpr std::size_t kBgzfEndBytes = 28;
extern const char kBgzfEnd[kBgzfEndBytes];

// The levels of --compress-level: 0 stores, 1 to 9 trade speed for size.
constexpr int kMaxCompressLevel = 9;
constexpr int kDefaultCompressLevel = 1;

// Compresses blocks at one level: ISA-L's deflate in the default build,
// zlib's without it. The bytes of a block follow from its text and the level
// alone, whichever compressor makes them. One compressor serves one thread at
// a time; its memory is had at its first block.
class BgzfCompressor {
public:
    explicit BgzfCompressor(int level);
    ~BgzfCompressor();
    BgzfCompressor(BgzfCompressor&&) noexcept;
    BgzfCompressor& operator=(BgzfCompressor&&) noexcept;

    // Compresses n <= kBgzfBlockText bytes of text into a block at out,
    // which has room for kBgzfMaxBlock bytes; its size. Text that does not
    // shrink enough to fit is stored. Throws std::bad_alloc when the
    // compressor's memory cannot be had.
    std::size_t compress(const char* text, std::size_t n, char* out);

private:
    struct Deflater;
    int level_;
    std::unique_ptr<Deflater> deflater_;
};

}  // namespace corvan

#endif
