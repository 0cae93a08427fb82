#pragma once
// The picture of a repair as a PNG, through GDAL's PNG driver.
#include <string>
#include <utility>
#include <vector>

#include "relief.h"

namespace karven::gdal {

// Writes `picture` to `path` (under a temporary name, put in place once complete), with `text`
// as the PNG's text chunks. Throws OutputError.
void write_png(const std::string &path, const Picture &picture,
               const std::vector<std::pair<std::string, std::string>> &text);

// Whether a coordinate system (WKT or a .prj's text) is geographic, its cells in degrees.
bool is_geographic(const std::string &coordinate_system);

} // namespace karven::gdal
