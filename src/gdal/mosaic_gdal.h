#pragma once
// What a mosaic needs of GDAL beside the reading and writing of its tiles: where each tile lies,
// whether two coordinate systems are the same, and the VRT that shows the repaired tiles as one.
#include <optional>
#include <string>
#include <vector>

#include "gdal_raster.h"
#include "output_unit.h"

namespace karven::gdal {

// A raster's size and place, from its header.
struct RasterHeader {
    int rows = 0;
    int cols = 0;
    bool placed = false; // it has a geotransform
    double x_left = 0.0; // the western edge of its first column
    double y_top = 0.0;  // the northern edge of its first row
    double cell_size = 0.0;
    std::optional<std::string> coordinate_system;
};

// Throws FormatError naming `path` when GDAL cannot open it, or its grid is not north-up with
// square cells. `open_options`: the driver's, NAME=VALUE.
RasterHeader read_header(const std::string &path, const std::vector<std::string> &open_options = {});
// The same from `place`, what files_of read of the raster at `path`: its folder is not listed, nor
// the file opened, again.
RasterHeader read_header(const std::string &path, const RasterPlace &place);

// Whether two coordinate systems, as text GDAL reads, are the same.
bool same_coordinate_system(const std::string &a, const std::string &b);

// Writes a VRT at `path` over `sources`, which lie in its folder and are named relative to it;
// in place once complete, with Replace::no only where nothing stands. Throws OutputError.
void write_mosaic_vrt(const std::string &path, const std::vector<std::string> &sources, Replace replace,
                      const WarningSink &warn = {});

} // namespace karven::gdal
