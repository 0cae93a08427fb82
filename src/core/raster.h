#pragma once
// Raw rasters: nrows x ncols little-endian cells, unsigned 16-bit or signed 32-bit, row 0 first,
// with no header.
#include <cstdint>
#include <istream>
#include <string>

#include "byte_sink.h"
#include "grid.h"

namespace karven {

// Throws FormatError when a raster of `found_bytes` cannot hold rows x cols cells of
// `cell_bytes` each. Bytes beyond them are ignored.
void check_raster_size(const std::string &name, std::uint64_t found_bytes, int rows, int cols,
                       int cell_bytes);

// Fill a grid, row 0 first, from the raster; FormatError when the raster ends early.
void read_raster(std::istream &in, const std::string &name, Grid<unsigned short> &cells);
void read_raster(std::istream &in, const std::string &name, Grid<int> &cells);

void write_raster(ByteSink &sink, const Grid<unsigned short> &cells);
void write_raster(ByteSink &sink, const Grid<int> &cells);

} // namespace karven
