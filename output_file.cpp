/*
 * Creates the output that a path names and sets up the stream buffer that writes to it: a plain
 * descriptor, or BGZF when the name ends in .gz. Failing to create it throws InputError, failing
 * to write or close OutputError. Errors of closing are reported only through close(), as the
 * buffers' destructors ignore them. After a failed run, discard() closes the output and removes it
 * if it is a regular file.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <htslib/bgzf.h>

#include "errors.h"

namespace corvan {

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The size is tested first because size() - n would wrap around for a shorter text.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Follows symbolic links; a path that stat cannot read counts as not regular.
bool isRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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
        // Given up before the close, even one that fails, so that the destructor cannot close a
        // descriptor number that may by then belong to another file.
        owned_ = false;
        return ::close(fd_);
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        // write may take fewer bytes than asked, so the rest is offered again; a call interrupted
        // by a signal before writing anything is repeated.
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

class BgzfBuffer : public std::streambuf {
public:
    BgzfBuffer(BGZF* file, std::string name) : file_(file), name_(std::move(name)) {}
    ~BgzfBuffer() override {
        if (file_) bgzf_close(file_);
    }
    int closeFile() {
        BGZF* file = file_;
        // Cleared first, since bgzf_close frees the handle even when it reports an error.
        file_ = nullptr;
        return bgzf_close(file);
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Cleared so that an old errno is not blamed for this failure; if none is set, EIO stands
        // in.
        errno = 0;
        if (bgzf_write(file_, s, static_cast<std::size_t>(n)) == n) return n;
        throw OutputError(errno ? errno : EIO, name_);
    }

private:
    BGZF* file_;
    std::string name_;
};

}  // namespace

OutputFile::OutputFile(const std::string& path, int threads) : path_(path) {
    if (path == "-") {
        // Not owned, so standard output stays open when the buffer goes.
        buffer_.reset(new DescriptorBuffer(STDOUT_FILENO, false, name()));
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) throw InputError("cannot create " + path + ": " + std::strerror(errno));
    struct stat status;
    // Asked of the open descriptor, so it describes the file really opened. It keeps discard()
    // from removing a device such as /dev/null.
    regular_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!endsWith(path, ".gz")) {
        buffer_.reset(new DescriptorBuffer(fd, true, name()));
        return;
    }
    // On success the BGZF handle takes over fd; on failure fd is still ours to close.
    BGZF* file = bgzf_dopen(fd, "w");
    if (!file) {
        ::close(fd);
        throw InputError("cannot write BGZF to " + path);
    }
    if (threads > 1) bgzf_mt(file, threads, 256);
    buffer_.reset(new BgzfBuffer(file, name()));
}

OutputFile::~OutputFile() = default;

std::string OutputFile::name() const { return path_ == "-" ? "standard output" : path_; }

void OutputFile::close() {
    if (closed_) return;
    // Set before closing, so that discard() after a failed close() does not close again.
    closed_ = true;
    errno = 0;
    int status = 0;
    if (auto* bgzf = dynamic_cast<BgzfBuffer*>(buffer_.get())) {
        // Closing writes out the last compressed blocks, so a full disk may show only here.
        status = bgzf->closeFile();
    } else if (path_ != "-") {
        status = static_cast<DescriptorBuffer*>(buffer_.get())->closeFile();
    }
    if (status != 0) throw OutputError(errno ? errno : EIO, name());
}

void OutputFile::discard() {
    try {
        close();
    } catch (const OutputError&) {
        // The file goes anyway.
    }
    if (regular_) std::remove(path_.c_str());
}

}  // namespace corvan
