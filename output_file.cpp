#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <htslib/bgzf.h>

#include "errors.h"

namespace corvan {

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

// The writers hand over large pieces, so a stream buffer without a buffer
// of its own: each piece goes straight to the file.
class DescriptorBuffer : public std::streambuf {
public:
    DescriptorBuffer(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~DescriptorBuffer() override {
        if (owned_) ::close(fd_);
    }
    int closeFile() {
        owned_ = false;
        return ::close(fd_);
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t wrote = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                break;
            }
            done += wrote;
        }
        return done;
    }

private:
    int fd_;
    bool owned_;
};

class BgzfBuffer : public std::streambuf {
public:
    explicit BgzfBuffer(BGZF* file) : file_(file) {}
    ~BgzfBuffer() override {
        if (file_) bgzf_close(file_);
    }
    int closeFile() {
        BGZF* file = file_;
        file_ = nullptr;
        return bgzf_close(file);
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        errno = 0;
        if (bgzf_write(file_, s, static_cast<std::size_t>(n)) == n) return n;
        if (errno == 0) errno = EIO;
        return 0;
    }

private:
    BGZF* file_;
};

}  // namespace

OutputFile::OutputFile(const std::string& path, int threads) : path_(path) {
    if (path == "-") {
        buffer_.reset(new DescriptorBuffer(STDOUT_FILENO, false));
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) throw InputError("cannot create " + path + ": " + std::strerror(errno));
    struct stat status;
    regular_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!endsWith(path, ".gz")) {
        buffer_.reset(new DescriptorBuffer(fd, true));
        return;
    }
    BGZF* file = bgzf_dopen(fd, "w");
    if (!file) {
        ::close(fd);
        throw InputError("cannot write BGZF to " + path);
    }
    if (threads > 1) bgzf_mt(file, threads, 256);
    buffer_.reset(new BgzfBuffer(file));
}

OutputFile::~OutputFile() = default;

void OutputFile::close() {
    if (closed_) return;
    closed_ = true;
    int status = 0;
    if (auto* bgzf = dynamic_cast<BgzfBuffer*>(buffer_.get())) {
        status = bgzf->closeFile();
    } else if (path_ != "-") {
        status = static_cast<DescriptorBuffer*>(buffer_.get())->closeFile();
    }
    if (status != 0) throw OutputError(errno ? errno : EIO);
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
