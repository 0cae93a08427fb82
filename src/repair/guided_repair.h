#pragma once
// A job's guide, read onto the cells of its input: the same ground, placed by the input's
// lower-left corner, cell size and coordinate system.
#include <optional>
#include <string>

#include "gdal_raster.h"
#include "grid.h"

namespace karven {

// Where the input's grid lies: its lower-left corner (none when it gives none), its cells and its
// coordinate system.
struct GuidedGrid {
    std::string input;
    std::optional<double> x_min, y_min;
    double cell_size = 0.0;
    int rows = 0, cols = 0;
    std::optional<std::string> coordinate_system;
};

// The guide's cells on the input's grid, NaN where it has no value, warped on `threads` threads.
// Throws RefusedJob (Refusal::no_place_for_guide) for a grid placed nowhere, gdal::GuideRefused
// for a guide that cannot guide it.
Grid<double> guide_on_grid(const std::string &guide, const GuidedGrid &grid, const gdal::WarningSink &warn,
                           unsigned threads);

} // namespace karven
