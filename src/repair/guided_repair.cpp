#include "guided_repair.h"

#include <stdexcept>

#include "guide_raster.h"

namespace karven {

Grid<double> guide_on_input(const RepairJob &job, const LoadedDem &dem, double pixel_size, int rows, int cols,
                            JobWarnings &warnings)
{
    const std::optional<Corner> corner = output_corner(job, dem, pixel_size, rows, cols);
    if (!corner)
        throw std::runtime_error(job.input + " gives no lower-left corner to place the guide " + *job.guide +
                                 " on: give one with --corner X,Y");
    gdal::GuideTarget target;
    target.x_left = corner->x;
    target.y_top = corner->y + rows * pixel_size;
    target.cell_size = pixel_size;
    target.rows = rows;
    target.cols = cols;
    target.coordinate_system = dem.coordinate_system;
    return gdal::read_guide(*job.guide, target, std::nullopt, warnings.about(*job.guide), job.workers);
}

} // namespace karven
