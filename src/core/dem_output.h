#pragma once
// The writing of a repaired grid with everything that goes beside it: a raw raster with its
// descriptor, its ESRI header and the input's projection, or an ASCII grid with the projection.
// Every file is written under a temporary name; once all are complete they take their places as
// one unit, the data file first and its descriptor last. A projection left by an earlier output
// of the same name is taken away when the input has none (with StaleProjection::beside_data,
// only when that output's data file is replaced: beside a name that has no data file yet, a .prj
// belongs to something else and stays).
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

// When a .prj that the new output does not replace is taken away.
enum class StaleProjection { always, beside_data };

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
    Replace replace = Replace::yes;
    StaleProjection stale_projection = StaleProjection::always;
};

// Writes the raster, its ".hdr", its ".prj" and its descriptor. Every cell must fit (see
// output_range). Throws OutputError, leaving nothing of the new output in place. With `unit`, the
// files join it, to be put in place by its publish(); else they are put in place now.
void write_raster_output(const Grid<double> &grid, const RasterOutput &out, OutputUnit *unit = nullptr);

struct AsciiOutput {
    double x_min = 0.0;
    double y_min = 0.0;
    double cell_size = 0.0;
    std::optional<std::string> projection;
    Replace replace = Replace::yes;
    StaleProjection stale_projection = StaleProjection::always;
};

// Writes the grid into `file`, made beforehand so that a folder where it cannot be made is told
// before any question, then its ".prj", and puts both in place; with `unit`, they join it, and
// `file` lives until its publish().
void write_ascii_output(AtomicFile &file, const Grid<double> &grid, const AsciiOutput &out, unsigned workers,
                        const RowProgress &progress = {}, OutputUnit *unit = nullptr);

} // namespace karven
