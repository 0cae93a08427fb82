#pragma once
// ASCII grids: a header of six keyword and value pairs, then nrows x ncols elevations, row 0 first.
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "ascii_header.h"
#include "byte_sink.h"
#include "grid.h"
#include "parallel.h"
#include "progress_events.h"

namespace karven {

struct AsciiGrid {
    AsciiHeader header;
    Grid<double> cells;
};

// Hears the size of a grid once its header is read, before the grid is made; it may throw to
// refuse it.
using GridSized = std::function<void(int rows, int cols)>;

// Reads a whole grid, its header as read_ascii_header says, its values as parse_body_value takes
// them with `nan_cells`. Anything that is not a grid throws FormatError naming `name`, the line
// and the value. `byte_size`, when known, lets a header that promises more values than the file
// can hold be refused before allocating; `sized`, when given, hears the size before the grid is
// made. A large body is parsed by `workers` threads.
AsciiGrid read_ascii_grid(std::istream &in, const std::string &name, const RowProgress &progress = {},
                          std::optional<std::uint64_t> byte_size = std::nullopt, unsigned workers = workers_here(),
                          NanCells nan_cells = NanCells::refused, const GridSized &sized = {});

// Grids of at least this many cells are formatted on several threads.
inline constexpr std::int64_t parallel_write_cells = std::int64_t{1} << 20;

// Writes the header ("ncols %d", "nrows %d", "xllcorner %lf", ..., a fixed nodata line) and the
// body as one line of "%lf\t" values with no line end. `workers` threads share a large grid.
// `progress`, when given, hears the number of rows written after each block of them.
void write_ascii_grid(ByteSink &sink, const Grid<double> &cells, double x_min, double y_min, double cell_size,
                      unsigned workers = 1, const RowProgress &progress = {});

} // namespace karven
