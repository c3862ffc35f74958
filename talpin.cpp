#include "talpin.h"

#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

// Cuts _str at every delimeter. Each read that consumes a character, the
// delimiter included, yields one field, so adjacent delimiters give an empty
// field while a delimiter at the very end gives none after it.
std::vector<std::string> split(std::string _str, char delimeter) {
    std::stringstream stream(_str);
    std::vector<std::string> fields;
    std::string field;
    while (std::getline(stream, field, delimeter)) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

PanelReader::PanelReader() : curr_site_num(0) {}

PanelReader::~PanelReader() = default;

std::string PanelReader::getNextSiteMACS(std::ifstream& input, int& curr_site_num) {
    std::string line;
    for (;;) {
        std::getline(input, line);
        // A line that runs into the end of the file has no line feed and is
        // dropped with it.
        if (input.eof()) {
            return std::string();
        }
        // Without the end of the file, a failed read delivered no line at all.
        if (input.fail()) {
            throw std::runtime_error("talpin: reading the input failed before the end of the file");
        }
        const std::vector<std::string> fields = split(line, '\t');
        const std::string first = fields.empty() ? std::string() : fields.front();
        std::cout << first << "\n";
        if (first != "SITE:") {
            continue;
        }
        if (fields.size() < 5) {
            throw std::runtime_error("talpin: a site line has " + std::to_string(fields.size()) +
                                     " fields, fewer than five");
        }
        ++curr_site_num;
        return fields[4];
    }
}

std::vector<int> PanelReader::getIntNextSiteMACS(std::ifstream& input, int& curr_site_num) {
    const std::string field = getNextSiteMACS(input, curr_site_num);
    std::cout << field;
    std::vector<int> codes;
    codes.reserve(field.size());
    for (const char c : field) {
        codes.push_back(static_cast<std::int8_t>(c) - '0');
    }
    return codes;
}
