#pragma once
// The descriptor beside a raw raster: six numbers, one a line: rows, columns, bytes per cell,
// lowest and highest cell value in the raster's unit, pixel size in metres.
#include <istream>
#include <string>

namespace karven {

struct Descriptor {
    int nb_lig = 0;
    int nb_col = 0;
    int bytes_per_cell = 0;
    int lowest = 0;
    int highest = 0;
    double pixel_size = 0.0;
};

// Rows and columns must be whole integers above 0 (FormatError otherwise). The four values after
// them are read up to the first one that is missing or malformed; it and the later ones stay 0.
// A pixel size below 0 is a FormatError.
Descriptor read_descriptor(std::istream &in, const std::string &name);

// The six lines as "%d\n" x 5 and "%lf\n" print them.
std::string format_descriptor(const Descriptor &d);

} // namespace karven
