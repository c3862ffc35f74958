// Records from a MaCS panel (plain or gzip), on the shared line scanner: the
// haplotypes 2i and 2i+1 are the sample S<i> (an odd last one a haploid
// sample), and a site at position x in [0, 1) is at base pair
// floor(x * length) + 1, where length is the second argument of the
// COMMAND: line, raised to one more than the previous position when it
// would not increase.
#ifndef CORVAN_MACS_INPUT_H
#define CORVAN_MACS_INPUT_H

#include <memory>
#include <string>

#include "ibd_input.h"

struct hFILE;

namespace corvan {

// Reads the MaCS text that hfile holds (taking it over); chrom names the
// chromosome. Throws InputError, also when the text is not MaCS at all.
std::unique_ptr<RecordInput> openMacs(hFILE* hfile, const std::string& name,
                                      const std::string& chrom);

}  // namespace corvan

#endif
