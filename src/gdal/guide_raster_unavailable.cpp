// A guide in a build without GDAL: it cannot be read.
#include "guide_raster.h"

namespace karven::gdal {

Grid<double> read_guide(const std::string &path, const GuideTarget &, const std::optional<RasterWindow> &,
                        const WarningSink &, unsigned)
{
    throw GuideRefused(GuideRefused::Reason::unreadable, path,
                       path + ": a guide needs a karven-fill built with GDAL (Debian's libgdal-dev)");
}

} // namespace karven::gdal
