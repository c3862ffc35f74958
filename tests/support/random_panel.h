// Random panels in MaCS text form, for comparing the engine with the plain
// model: mosaics of a few founders (mosaic.h) in the shape given.
#ifndef CORVAN_TESTS_RANDOM_PANEL_H
#define CORVAN_TESTS_RANDOM_PANEL_H

#include <string>

#include "panel_shape.h"
#include "random.h"

namespace corvan::testing {

struct RandomPanel {
    std::string text;
    int t = 0;
    int M = 0;
    int sites = 0;  // site lines that count: a last line without a line feed does not
};

RandomPanel randomPanel(Random& random, const PanelShape& shape);

}  // namespace corvan::testing

#endif
