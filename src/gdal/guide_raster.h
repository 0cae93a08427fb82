#pragma once
// A second DEM of the same ground that guides a fill: any raster GDAL reads, in any coordinate
// system, cell size and extent, warped by GDAL's warper (bilinear) onto the cells of the grid it
// guides. Its own nodata value and mask mark where it has no value; its band's scale and offset
// make its values elevations. Each cell's value depends on that cell alone, never on the window
// asked for: a window of the grid reads the same bits as the whole grid holds there.
#include <optional>
#include <stdexcept>
#include <string>

#include "gdal_raster.h"
#include "grid.h"

namespace karven::gdal {

// The grid that a guide is warped onto: its upper-left corner and square cells, in the units of
// its coordinate system (GDAL's text of one; none: the guide's own is taken as the grid's).
struct GuideTarget {
    double x_left = 0.0;
    double y_top = 0.0;
    double cell_size = 0.0;
    int rows = 0, cols = 0;
    std::optional<std::string> coordinate_system;
};

// Why a guide cannot guide: the file, and what stands in the way.
struct GuideRefused : std::runtime_error {
    enum class Reason {
        unreadable,            // GDAL cannot read it as a raster placed on the ground
        no_coordinate_system,  // it has none, and the grid it would guide has one
        no_overlap,            // it lies nowhere on the grid
    };
    GuideRefused(Reason why, std::string path, const std::string &message)
        : std::runtime_error(message), reason(why), file(std::move(path))
    {
    }
    Reason reason;
    std::string file;
};

// The cells of `window` of `target` (the whole grid by default) from band 1 of the guide at
// `path`, NaN where it has no value, warped on `threads` threads (the same bits on any number).
// Throws GuideRefused naming `path`; AllocationError when memory runs out. `warn` hears GDAL's
// warnings about the file.
Grid<double> read_guide(const std::string &path, const GuideTarget &target,
                        const std::optional<RasterWindow> &window = std::nullopt, const WarningSink &warn = {},
                        unsigned threads = 1);

} // namespace karven::gdal
