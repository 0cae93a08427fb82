#pragma once
// The small files that let GIS tools open an output where it lies: an ESRI header beside a raw
// raster, and the projection file of the input copied beside the output.
#include <optional>
#include <string>

namespace karven {

struct RasterLayout {
    int rows = 0;
    int cols = 0;
    int bits = 16; // 16: unsigned cells, 32: signed cells
    // The lower-left corner and the pixel size, when the input gave a corner.
    std::optional<double> x_min, y_min;
    double pixel_size = 0.0;
};

// The ".hdr" text for a little-endian, band-interleaved raster of one band. With a corner, the
// map position of the upper-left cell's centre and the pixel size follow.
std::string esri_header(const RasterLayout &layout);

// `path` with its extension (after the last '.' of its last component) replaced by `extension`.
std::string with_extension(const std::string &path, const std::string &extension);

} // namespace karven
