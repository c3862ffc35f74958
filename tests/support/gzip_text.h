// Compressed test inputs, made with zlib.
#ifndef CORVAN_TESTS_GZIP_TEXT_H
#define CORVAN_TESTS_GZIP_TEXT_H

#include <string>

namespace corvan::testing {

// piece deflated at the level, with zlib's gzip wrapper (windowBits 16 + 15)
// or none (-15).
std::string deflated(const std::string& piece, int level, int windowBits);

// piece (at most 64 KB) as one BGZF block: a gzip member with the BC extra
// field that gives its size.
std::string bgzfBlock(const std::string& piece);

// The empty block that ends a BGZF file.
std::string bgzfEnd();

// The text of gzip members one after another, as BGZF is.
std::string gunzipped(const std::string& members);

}  // namespace corvan::testing

#endif
