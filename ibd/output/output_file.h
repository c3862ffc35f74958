// Where corvan-ibd's lines go: standard output, a plain file, or, for a name
// ending in .gz, a BGZF file (which gzip and zcat read as well as tabix and
// htslib's readers).
#ifndef CORVAN_OUTPUT_FILE_H
#define CORVAN_OUTPUT_FILE_H

#include <memory>
#include <streambuf>
#include <string>

#include "bgzf_block.h"

#include "sorted_lines.h"
#include "staged_file.h"

namespace corvan {

// Whether text ends in suffix (file names: ".gz", ".bcf").
bool endsWith(const std::string& text, const char* suffix);
// What messages call the output at path: the path, or standard output for
// "-".
std::string outputName(const std::string& path);

class OutputFile {
public:
    // "-" is standard output; a file is written under a temporary name
    // (staged_file.h) until commit(). threads > 1 compresses BGZF with that
    // many threads, at compressLevel (bgzf_block.h). Throws InputError when the file cannot be created, and
    // ThreadsUnavailable or std::bad_alloc (having removed it) when the BGZF
    // writer's threads or buffer cannot be had.
    OutputFile(const std::string& path, int threads, int compressLevel = kDefaultCompressLevel);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // From now on the lines written are sorted by their start within each
    // chromosome (sorted_lines.h), but for the first headerLines.
    void sortLines(int headerLines);
    // Its writes throw OutputError, naming the output, when they fail.
    std::streambuf& buffer() { return sorted_ ? *sorted_ : *buffer_; }
    // What messages call it: its path, or standard output.
    std::string name() const;
    // Writes everything out and closes the file; throws OutputError, and
    // OutOfMemory when memory runs out compressing.
    void close();
    // Once every output of the run is closed: gives the file its name.
    // Throws InputError when the rename fails.
    void commit();
    // After a failed run: closes the file and removes it, so that no partial
    // result is left to pass for a whole one.
    void discard();

private:
    std::string path_;
    std::unique_ptr<StagedFile> file_;  // none for standard output
    std::unique_ptr<std::streambuf> buffer_;
    std::unique_ptr<SortedLines> sorted_;  // in front of buffer_, or none
    bool closed_ = false;
};

}  // namespace corvan

#endif
