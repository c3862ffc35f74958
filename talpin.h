// Reading functions over a MaCS panel that echo what they read to std::cout.
//
// A panel is text, one line per line feed. Lines are cut into fields at tabs;
// a tab at the very end of a line adds no empty field, and an empty line has
// no fields. A site line is a line whose first field is exactly "SITE:"; its
// fifth field, the haplotype field, holds one character per haplotype. Every
// other line is skipped. A final line without a line feed is never read.
#ifndef CORVAN_TALPIN_H
#define CORVAN_TALPIN_H

#include <fstream>
#include <string>
#include <vector>

class PanelReader {
public:
    // Sets curr_site_num to 0.
    PanelReader();
    virtual ~PanelReader();

    // Reads lines from input up to and including the next site line and
    // returns its haplotype field, adding 1 to curr_site_num. For every line
    // read, its first field and "\n" are written to std::cout (an empty line
    // writes only the "\n"). Returns "" and writes nothing once a read runs
    // into the end of the file; curr_site_num then stays as it was. A site
    // line whose haplotype field is empty also returns "".
    //
    // Throws std::runtime_error, with curr_site_num unchanged:
    // - for a site line with fewer than five fields, after its "SITE:" has
    //   been echoed;
    // - when a read fails without reaching the end of the file (a stream that
    //   never opened, or a read error such as a directory opened as a file);
    //   nothing is echoed for the failed read.
    static std::string getNextSiteMACS(std::ifstream& input, int& curr_site_num);

    // Reads the next site like getNextSiteMACS, then writes its haplotype
    // field to std::cout with no line break and returns one code per
    // character: the character's value as a signed 8-bit number minus 48, so
    // "0" gives 0, "a" gives 49 and a space gives -16. Nothing is checked.
    // Returns an empty vector at the end of the file and for an empty
    // haplotype field. Throws as getNextSiteMACS does.
    static std::vector<int> getIntNextSiteMACS(std::ifstream& input, int& curr_site_num);

    // Not used by the reading functions, which count in the int passed to them.
    int curr_site_num;
};

#endif
