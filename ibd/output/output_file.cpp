/*
 * Sends output text through a chain of stream buffers: an optional sorter in front, then either a
 * compressing writer or a bare descriptor. The constructor picks the last link from the path, and
 * a file is opened under its staged name. Callers write through buffer(), then call close() and
 * commit(), or discard() after a failure.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bgzf_writer.h"
#include "errors.h"
#include "thread_plan.h"

namespace corvan {

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The size test comes first, as the unsigned subtraction would wrap for a text shorter than
    // the suffix. For "a.gz" and ".gz", the comparison starts at 4 - 3 = 1.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

namespace {

// The writers hand over large pieces, so stream buffers without a buffer of
// their own: each piece goes straight to the file. A write that fails
// throws OutputError naming the output, whichever writer it came from.
class DescriptorBuffer : public std::streambuf {
public:
    DescriptorBuffer(int fd, bool owned, std::string name)
        : fd_(fd), owned_(owned), name_(std::move(name)) {}
    ~DescriptorBuffer() override {
        if (owned_) ::close(fd_);
    }
    int closeFile() {
        // Cleared before closing, so that the destructor does not close the same descriptor number
        // again.
        owned_ = false;
        return ::close(fd_);
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        // write may take only part: if 60 of 100 bytes go, the next call offers the 40 from s +
        // 60. An interrupted call is repeated.
        while (done < n) {
            const ssize_t wrote = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                throw OutputError(errno, name_);
            }
            done += wrote;
        }
        return done;
    }

private:
    int fd_;
    bool owned_;
    std::string name_;
};

}  // namespace

OutputFile::OutputFile(const std::string& path, int threads, int compressLevel) : path_(path) {
    if (path == "-") {
        buffer_.reset(new DescriptorBuffer(STDOUT_FILENO, false, name()));
        return;
    }
    file_.reset(new StagedFile(path));
    const int fd = ::open(file_->writePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) throw InputError("cannot create " + path + ": " + std::strerror(errno));
    if (endsWith(path, ".gz")) {
        buffer_.reset(new BgzfWriter(fd, name(), threadPlan(threads).compressing, compressLevel));
    } else {
        buffer_.reset(new DescriptorBuffer(fd, true, name()));
    }
}

OutputFile::~OutputFile() = default;

std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }

std::string OutputFile::name() const { return outputName(path_); }

// Must come before a caller takes buffer(): a reference taken earlier leads past the sorter.
void OutputFile::sortLines(int headerLines) {
    sorted_.reset(new SortedLines(*buffer_, headerLines));
}

void OutputFile::close() {
    if (closed_) return;
    closed_ = true;
    // The sorter still holds lines that go into buffer_, so it finishes before that closes.
    if (sorted_) sorted_->finish();
    if (auto* bgzf = dynamic_cast<BgzfWriter*>(buffer_.get())) {
        bgzf->close();
        return;
    }
    if (path_ == "-") return;
    errno = 0;
    if (static_cast<DescriptorBuffer*>(buffer_.get())->closeFile() != 0) failedWriting(name());
}

void OutputFile::commit() {
    if (file_) file_->commit();
}

void OutputFile::discard() {
    // The writer's threads stop and the descriptor closes, as they are.
    closed_ = true;
    // The sorter refers to buffer_ and goes first; the descriptor closes before the file is
    // discarded.
    sorted_.reset();
    buffer_.reset();
    if (file_) file_->discard();
}

}  // namespace corvan
