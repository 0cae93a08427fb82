#pragma once
// Raw rasters: nrows x ncols little-endian cells, unsigned 16-bit or signed 32-bit, row 0 first,
// with no header.
#include <cstdint>
#include <istream>
#include <string>

#include "byte_sink.h"
#include "census.h"
#include "grid.h"

namespace karven {

// Whether a raster may hold bytes beyond its rows x cols cells (ignored then), or must be exactly
// their size.
enum class RasterSize { at_least, exact };

// Throws FormatError when a raster of `found_bytes` cannot hold rows x cols cells of
// `cell_bytes` each, or, with RasterSize::exact, holds more.
void check_raster_size(const std::string &name, std::uint64_t found_bytes, int rows, int cols,
                       int cell_bytes, RasterSize rule = RasterSize::at_least);

// Reads a raster of `bits` (16: unsigned, 32: signed) cells in `unit` straight into metres, row 0
// first, a block of rows at a time: each cell the elevation_of its integer by the factor of the
// unit, without holding the integers. Returns the lowest and highest cell, as range_of gives
// them. FormatError, naming the file, when the raster ends early or cannot be read.
Range<double> read_raster_in_metres(std::istream &in, const std::string &name, int bits, int unit, Grid<double> &metres);

// The same for a 16-bit raster whose cells stay in `staging`, a grid of its size, as they lie in the
// file: row by row, as they are read.
Range<double> read_staged_raster_in_metres(std::istream &in, const std::string &name, int unit,
                                           Grid<unsigned short> &staging, Grid<double> &metres);

// Writes the grid as `bits` cells in the unit of `coef`, each the to_unit_integer of its metres, a
// block of rows at a time. Every cell must fit (see fits).
void write_raster_in_unit(ByteSink &sink, const Grid<double> &metres, int bits, double coef);

} // namespace karven
