#include "mosaic_gdal.h"

#include <gdal_utils.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "errors.h"
#include "gdal_shared.h"
#include "temporary_files.h"

namespace karven::gdal {

RasterHeader read_header(const std::string &path)
{
    register_drivers();
    ErrorCapture errors([](const std::string &) {}); // the reading of the tile tells its warnings
    const Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds)
        throw FormatError(path + ": not a raster GDAL can read: " + errors.message());
    RasterHeader h;
    h.rows = GDALGetRasterYSize(ds.get());
    h.cols = GDALGetRasterXSize(ds.get());
    double gt[6];
    if (GDALGetGeoTransform(ds.get(), gt) == CE_None) {
        if (gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) || gt[5] != -gt[1])
            throw FormatError(path + ": the grid is not north-up with square cells");
        h.placed = true;
        h.x_left = gt[0];
        h.y_top = gt[3];
        h.cell_size = gt[1];
    }
    if (const char *wkt = GDALGetProjectionRef(ds.get()); wkt != nullptr && *wkt != '\0')
        h.coordinate_system = wkt;
    return h;
}

bool same_coordinate_system(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    OGRSpatialReferenceH first = OSRNewSpatialReference(nullptr);
    OGRSpatialReferenceH second = OSRNewSpatialReference(nullptr);
    const bool same = OSRSetFromUserInput(first, a.c_str()) == OGRERR_NONE &&
                      OSRSetFromUserInput(second, b.c_str()) == OGRERR_NONE && OSRIsSame(first, second);
    OSRDestroySpatialReference(first);
    OSRDestroySpatialReference(second);
    return same;
}

void write_mosaic_vrt(const std::string &path, const std::vector<std::string> &sources, Replace replace,
                      const WarningSink &warn)
{
    register_drivers();
    // GDAL names the sources relative to the VRT when it is written in their folder: it is made
    // there under a name of our own, then its text takes its place through an atomic file.
    const std::filesystem::path target(path);
    std::string temporary = (target.parent_path().empty() ? std::string(".") : target.parent_path().string()) +
                            "/.karven-" + target.filename().string() + "-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw OutputError("cannot create " + path + ": " + std::strerror(errno));
    ::close(fd);
    register_temporary(temporary);
    const auto removed = [&] {
        std::filesystem::remove(temporary);
        unregister_temporary(temporary);
    };
    std::vector<const char *> names;
    for (const std::string &source : sources)
        names.push_back(source.c_str());
    {
        ErrorCapture errors(warn);
        int usage_error = 0;
        const Dataset ds(GDALBuildVRT(temporary.c_str(), static_cast<int>(names.size()), nullptr, names.data(),
                                      nullptr, &usage_error));
        if (!ds || errors.failed()) {
            removed();
            throw OutputError("cannot write " + path + ": " + errors.message());
        }
    }
    std::ifstream in(temporary, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    removed();
    if (!in)
        throw OutputError("cannot write " + path + ": its text could not be read back");
    AtomicFile file(path, replace);
    const std::string xml = text.str();
    file.write(xml.data(), xml.size());
    file.publish();
}

} // namespace karven::gdal
