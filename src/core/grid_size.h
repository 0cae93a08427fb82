#pragma once
// The sizes a grid may have: the rows and columns a file or an answer gives, and the least grid
// whose pits can be filled.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace karven {

// A number of rows or columns: a whole number above 0 within the range of int.
inline bool is_dimension(std::int64_t value) { return value > 0 && value <= std::numeric_limits<int>::max(); }

// The number of rows or columns that `token`, at `line` of the file `name`, gives. Otherwise throws
// FormatError "NAME: line L: WHAT is 'SHOWN', not a whole number above 0 within the range of int",
// `shown` being the token as the file's reader quotes it.
int read_dimension(std::string_view token, const std::string &name, std::int64_t line, std::string_view what,
                   std::string_view shown);

// Pits can be filled only in a grid of at least 2 rows and 2 columns: the filling visits the four
// corners and the four sides apart, which a single row or column would make the same cells. Why
// a grid of rows x cols cannot be filled ("the DEM has ..."), or nothing when it can.
std::optional<std::string> too_small_to_fill(std::int64_t rows, std::int64_t cols);

// The same, thrown as a FormatError that names the DEM `name`.
void require_fillable(int rows, int cols, const std::string &name);

} // namespace karven
