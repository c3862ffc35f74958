// Opens corvan-ibd's input, whatever it is: its format is told by its
// content, never by its name, so that standard input works the same.
#ifndef CORVAN_OPEN_INPUT_H
#define CORVAN_OPEN_INPUT_H

#include <memory>
#include <string>

#include "ibd_input.h"
#include "vcf_input.h"

namespace corvan {

struct InputSettings {
    std::string path;           // "-" for standard input
    VcfOptions vcf;
    std::string macsChrom = "1";
};

// Throws InputError when the input cannot be opened or is no VCF, BCF or
// MaCS text, saying what it looks like.
std::unique_ptr<RecordInput> openInput(const InputSettings& settings);

// What messages call the input.
std::string inputName(const std::string& path);

}  // namespace corvan

#endif
