#pragma once
// The sizes a grid may have.
#include <string>

namespace karven {

// Pits can be filled only in a grid of at least 2 rows and 2 columns: the filling visits the four
// corners and the four sides apart, which a single row or column would make the same cells.
// Throws FormatError naming the DEM `name` otherwise.
void require_fillable(int rows, int cols, const std::string &name);

} // namespace karven
