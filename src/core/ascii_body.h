#pragma once
// The body of an ASCII grid: nrows x ncols decimal values separated by any white space, row 0
// first. Large bodies are read a block at a time, and each block is parsed on every core.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "ascii_header.h"
#include "grid.h"
#include "progress_events.h"

namespace karven {

struct BodySource {
    std::string_view head;   // the bytes of the body already read, starting at a separator
    std::int64_t head_line;  // the line on which `head` begins
    std::istream &rest;      // everything after `head`
};

// How a body is cut up: blocks of `block_bytes` are read one after the other (the next while the
// last is parsed), and a block of at least `parallel_bytes` in a grid of at least `parallel_cells`
// cells is split among `workers` threads. None of it changes a value read.
struct BodyReading {
    unsigned workers = 1;
    std::size_t block_bytes = std::size_t{16} << 20;
    std::size_t parallel_bytes = std::size_t{1} << 20;
    std::int64_t parallel_cells = std::int64_t{1} << 20;
};

// The message for the body value `token`, on `line`, of cell `index` in a grid of `cols` columns,
// that is not a finite decimal number.
std::string bad_value_message(const std::string &name, std::int64_t line, std::string_view token, std::int64_t index,
                              int cols);

// Fills the cells from index `first` on (row by row), calling `progress` for rows 100, 200, ...
// in order as they are reached. Values after the last cell are not read. Throws FormatError for
// a value that parse_body_value refuses with `nan_cells` (naming its line, row and column) and
// for a body that ends too soon.
void read_ascii_body(const BodySource &source, const std::string &name, Grid<double> &cells, std::int64_t first,
                     const RowProgress &progress, const BodyReading &how, NanCells nan_cells = NanCells::refused);

} // namespace karven
