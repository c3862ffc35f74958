// The errors that end a run with a message: each is caught in main, which
// prints its text after the program's name and exits with status 1.
#ifndef CORVAN_ERRORS_H
#define CORVAN_ERRORS_H

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace corvan {

// Input outside the format: the message names the input, the line and the
// value, and is the whole error line after the program's name.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output could not take the lines; error is the system's errno, what
// names the output.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(int error, const std::string& what = "output")
        : std::runtime_error("error writing " + what + ": " + std::strerror(error)),
          closedPipe(error == EPIPE) {}
    // The reader went away, as when the output is piped into head.
    const bool closedPipe;
};

// A call writing to the output named what failed: its errno, or EIO when it
// set none (htslib's writers do not always).
[[noreturn]] inline void failedWriting(const std::string& what) {
    throw OutputError(errno ? errno : EIO, what);
}

// An allocation of the working storage failed, or would not fit; the message
// says how much. Where memory may run out on a thread, the error is made
// (as a std::exception_ptr) before the thread starts: once memory has run
// out, its message may not be made any more, and the handler only passes
// the error on.
class OutOfMemory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The working storage for M haplotypes, of the given bytes, does not fit:
// "out of memory: " what "the working storage for M haplotypes needs X MB",
// with ", but only Y MB are available" when available is known (not -1).
[[noreturn]] inline void storageOutOfMemory(long long M, long long bytes, long long available = -1,
                                            const std::string& what = "") {
    // What is needed rounded up, never 0 MB; what is available rounded down.
    auto megabytes = [](long long n) { return std::to_string(n >> 20) + " MB"; };
    std::string message = "out of memory: " + what + "the working storage for " +
                          std::to_string(M) + " haplotypes needs " +
                          megabytes(bytes + (1 << 20) - 1);
    if (available >= 0) message += ", but only " + megabytes(available) + " are available";
    throw OutOfMemory(message);
}

// The system would not start another thread: a limit on processes, or on
// virtual memory, of which every thread takes its stack's room, was
// reached.
class ThreadsUnavailable : public std::runtime_error {
public:
    explicit ThreadsUnavailable(const std::string& reason)
        : std::runtime_error("cannot start another thread (" + reason +
                             "): give fewer --threads, or raise the limits on virtual memory "
                             "(ulimit -v) and processes (ulimit -u)") {}
};

// "name:line: ", the start of a message about one line of an input.
inline std::string lineRef(const std::string& name, long long line) {
    return name + ":" + std::to_string(line) + ": ";
}

// A program's main: runs body and turns the errors that end a run into its
// exit status, telling complain what went wrong. A write past the file size
// limit (ulimit -f) fails with EFBIG and is reported like any other write
// error, instead of ending the run without a word; a closed pipe ends the
// run quietly, as SIGPIPE would when it is not ignored.
template <class Body, class Complain>
int runProgram(Body body, Complain complain) {
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return body();
    } catch (const OutputError& e) {
        if (e.closedPipe) return 128 + SIGPIPE;
        complain(e.what());
    } catch (const OutOfMemory& e) {
        complain(e.what());
    } catch (const ThreadsUnavailable& e) {
        complain(e.what());
    } catch (const std::bad_alloc&) {
        complain("out of memory");
    }
    return 1;
}

}  // namespace corvan

#endif
