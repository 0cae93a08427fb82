#pragma once
// Where GDAL's warnings about one file go.
#include <functional>
#include <string>

namespace karven::gdal {

// Hears GDAL's warnings about one file, each a line of GDAL's own words.
using WarningSink = std::function<void(const std::string &text)>;

} // namespace karven::gdal
