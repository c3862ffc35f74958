/*
 * Runs one search on a panel text, through the engine or the plain model, and returns the written
 * lines as a string so that the two can be compared. The engine writes to std::cout, which is
 * diverted for the length of the call.
 */
#include "search_output.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "PBWT.h"
#include "plain_model.h"
#include "run_program.h"

namespace corvan::testing {

namespace {

// Puts std::cout's buffer back however the search ends.
class CaptureStdout {
public:
    explicit CaptureStdout(std::ostream& into) : saved_(std::cout.rdbuf(into.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(saved_); }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

private:
    std::streambuf* saved_;
};

}  // namespace

std::string engineOutput(Search search, const std::string& panel, int t, int L, int M, int N,
                         std::ios::iostate* streamAfter) {
    // Made on the first call and shared by later ones, each of which overwrites the panel file.
    static const std::string path = makeTempDir() + "/panel.macs";
    writeFile(path, panel);
    std::ifstream input(path);
    std::ostringstream out;
    // Declared after out, so it is destroyed first and std::cout never points to a dead buffer.
    const CaptureStdout capture(out);
    PBWT pbwt;
    if (search == Search::longMatches) {
        pbwt.findLongMatches(input, t, L, M, N);
    } else {
        pbwt.findSetMaxMatches(input, t, M, N);
    }
    if (streamAfter) *streamAfter = input.rdstate();
    return out.str();
}

std::string modelOutput(Search search, const std::string& panel, int t, int L, int M, int N) {
    std::istringstream in(panel);
    std::ostringstream out;
    if (search == Search::longMatches) {
        plain_model::longMatches(in, out, t, L, M, N);
    } else {
        plain_model::setMaxMatches(in, out, t, M, N);
    }
    return out.str();
}

}  // namespace corvan::testing
