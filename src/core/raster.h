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

// Fill a grid, row 0 first, from the raster; FormatError when the raster ends early.
void read_raster(std::istream &in, const std::string &name, Grid<unsigned short> &cells);
void read_raster(std::istream &in, const std::string &name, Grid<int> &cells);

void write_raster(ByteSink &sink, const Grid<unsigned short> &cells);
void write_raster(ByteSink &sink, const Grid<int> &cells);

// Reads a raster of `bits` (16: unsigned, 32: signed) cells in `unit` straight into metres, a
// block of rows at a time: each cell times the factor of its unit, as to_metres gives, without
// holding the integers. Returns the lowest and highest cell, as range_of gives them.
Range<double> read_raster_in_metres(std::istream &in, const std::string &name, int bits, int unit, Grid<double> &metres);

// Writes the grid as `bits` cells in the unit of `coef`, as to_u16 and to_i32 convert them, a
// block of rows at a time. Every cell must fit.
void write_raster_in_unit(ByteSink &sink, const Grid<double> &metres, int bits, double coef);

} // namespace karven
