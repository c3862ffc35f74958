// Runs a search on a panel text, in the engine or in the plain model, and
// returns the lines it writes.
#ifndef CORVAN_TESTS_SEARCH_OUTPUT_H
#define CORVAN_TESTS_SEARCH_OUTPUT_H

#include <ios>
#include <string>

namespace corvan::testing {

enum class Search { longMatches, setMaxMatches };

// What the PBWT class writes to std::cout, reading the panel from a file;
// the file stream's state after the search into streamAfter, when given.
std::string engineOutput(Search search, const std::string& panel, int t, int L, int M, int N,
                         std::ios::iostate* streamAfter = nullptr);

// What the plain model writes.
std::string modelOutput(Search search, const std::string& panel, int t, int L, int M, int N);

}  // namespace corvan::testing

#endif
