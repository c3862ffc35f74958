// Compressed test inputs, made with zlib.
#ifndef CORVAN_TESTS_GZIP_TEXT_H
#define CORVAN_TESTS_GZIP_TEXT_H

#include <string>

namespace corvan::testing {

// piece deflated at the level, with zlib's gzip wrapper (windowBits 16 + 15)
// or none (-15).
std::string deflated(const std::string& piece, int level, int windowBits);

}  // namespace corvan::testing

#endif
