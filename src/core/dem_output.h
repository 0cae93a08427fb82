#pragma once
// The writing of a repaired grid with everything that goes beside it: a raw raster with its
// descriptor, its ESRI header and the input's projection, or an ASCII grid with the projection.
// Every file is written under a temporary name and put in place once complete; the files beside
// an output take their place before it, so that an output never stands without them, and a
// projection left by an earlier output of the same name is taken away when the input has none.
#include <optional>
#include <string>
#include <vector>

#include "ascii_grid.h"
#include "atomic_file.h"
#include "census.h"
#include "grid.h"
#include "unit_conversion.h"

namespace karven {

// The text of the first of `candidates` that is there, if any; FormatError for one that is there
// but cannot be read.
std::optional<std::string> read_projection(const std::vector<std::string> &candidates);

// The lowest and highest cell of the repaired grid, as the integers they become in a unit, and
// whether they fit cells of those limits.
struct OutputRange {
    double lowest = 0.0;
    double highest = 0.0;
    bool fits = false;
};
OutputRange output_range(Range<double> metres, CellLimits limits, int unit);

// The cells of a raw raster of 16 (unsigned) or 32 (signed) bits.
inline CellLimits raster_limits(int bits) { return bits == 16 ? u16_limits : i32_limits; }

// The output suffixes: "_karv_m2.raw" and "_karv_m2.txt", "_karv_m4.raw" and "_karv_m4.txt".
std::string raster_data_suffix(int bits);
std::string raster_descriptor_suffix(int bits);

struct RasterOutput {
    std::string data_path;
    std::string descriptor_path;
    int bits = 16;             // 16: unsigned cells, 32: signed cells
    int unit = 0;              // 0 metres ... 3 millimetres
    double pixel_size = 0.0;
    std::optional<double> x_min, y_min; // the lower-left corner, when the input gave one
    std::optional<std::string> projection;
    Range<double> metres; // the grid's lowest and highest cell, as the caller found them
};

// Writes the raster, its descriptor, its ".hdr" and its ".prj". Every cell must fit (see
// output_range). Throws OutputError, leaving nothing of the new output in place.
void write_raster_output(const Grid<double> &grid, const RasterOutput &out);

struct AsciiOutput {
    double x_min = 0.0;
    double y_min = 0.0;
    double cell_size = 0.0;
    std::optional<std::string> projection;
};

// Writes the grid into `file`, made beforehand so that a folder where it cannot be made is told
// before any question, then its ".prj", and puts both in place.
void write_ascii_output(AtomicFile &file, const Grid<double> &grid, const AsciiOutput &out, unsigned workers,
                        const RowProgress &progress = {});

} // namespace karven
