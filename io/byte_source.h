// The bytes of an input, read in large chunks from a stream buffer. A gzip
// stream (told by its first two bytes, whatever the file is called) is
// inflated on the way, member after member, as bgzip writes them, with ISA-L
// or, in builds without it, zlib.
#ifndef CORVAN_BYTE_SOURCE_H
#define CORVAN_BYTE_SOURCE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>

namespace corvan {

// The size of the reads that the readers of this project ask for.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

class ByteSource {
public:
    // stdio is the C stream behind raw when raw reads through one (standard
    // input), whose read errors only it can tell from the end of the input;
    // when it is a pipe, the pipe is asked to hold a whole read chunk. name is
    // what messages call the input.
    ByteSource(std::streambuf& raw, std::string name, std::FILE* stdio = nullptr);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Copies up to n bytes of the input to dst (n of 2 or more); returns 0
    // only at its end. Throws InputError on a read error or damaged
    // compressed data, std::bad_alloc when the inflater cannot start. The
    // bytes of a bgzip block are returned only once its checksum held.
    std::size_t read(char* dst, std::size_t n);

    const std::string& name() const { return name_; }
    // Whether the input is gzip-compressed; known after the first read.
    bool compressed() const { return inflater_ != nullptr; }

private:
    class Inflater;

    static void askForLargePipe(int fd);
    std::size_t start(char* dst, std::size_t n);
    std::size_t readRaw(char* dst, std::size_t n);
    std::size_t readDescriptor(char* dst, std::size_t n);

    std::streambuf& raw_;
    std::string name_;
    std::FILE* stdio_;
    bool started_ = false;
    bool rawEnded_ = false;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace corvan

#endif
