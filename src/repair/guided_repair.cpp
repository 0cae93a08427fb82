/*
 * Places the guide by the input's lower-left corner, cell size and coordinate system, turned into
 * the top-left target that GDAL's warp takes; a grid without a corner is refused before the guide
 * is opened.
 */
#include "guided_repair.h"

#include "guide_raster.h"
#include "refusal.h"

namespace karven {

Grid<double> guide_on_grid(const std::string &guide, const GuidedGrid &grid, const gdal::WarningSink &warn,
                           unsigned threads)
{
    if (!grid.x_min || !grid.y_min) {
        Refusal r;
        r.kind = Refusal::Kind::no_place_for_guide;
        r.input = grid.input;
        r.output = guide;
        throw RefusedJob(r);
    }
    gdal::GuideTarget target;
    target.x_left = *grid.x_min;
    // With y_min 100, 50 rows and cells of 2, the top lies at 200.
    target.y_top = *grid.y_min + grid.rows * grid.cell_size;
    target.cell_size = grid.cell_size;
    target.rows = grid.rows;
    target.cols = grid.cols;
    target.coordinate_system = grid.coordinate_system;
    return gdal::read_guide(guide, target, std::nullopt, warn, threads);
}

} // namespace karven
