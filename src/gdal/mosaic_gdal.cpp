#include "mosaic_gdal.h"

#include <gdal_vrt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "errors.h"
#include "gdal_shared.h"
#include "input_file.h"
#include "temporary_files.h"

namespace karven::gdal {

namespace {

// The VRT of `sources`, each placed by its geotransform: built band by band rather than by
// gdalbuildvrt, which leaves out (with a warning) a source whose type or colour interpretation
// differs from the first's, as an ASCII tile's beside a GeoTIFF's does. The band takes a type
// that holds every source's values, and each source's nodata stays its own.
bool build_vrt(const std::string &path, const std::vector<std::string> &sources)
{
    std::vector<Dataset> opened;
    double x_min = HUGE_VAL, x_max = -HUGE_VAL, y_min = HUGE_VAL, y_max = -HUGE_VAL, cell = 0.0;
    GDALDataType type = GDT_Unknown;
    std::optional<double> nodata;
    for (const std::string &source : sources) {
        Dataset ds(GDALOpen(source.c_str(), GA_ReadOnly));
        double gt[6];
        if (!ds || GDALGetGeoTransform(ds.get(), gt) != CE_None)
            return false;
        GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
        cell = opened.empty() ? gt[1] : cell;
        x_min = std::min(x_min, gt[0]);
        y_max = std::max(y_max, gt[3]);
        x_max = std::max(x_max, gt[0] + GDALGetRasterXSize(ds.get()) * gt[1]);
        y_min = std::min(y_min, gt[3] + GDALGetRasterYSize(ds.get()) * gt[5]);
        const GDALDataType here = GDALGetRasterDataType(band);
        type = type == GDT_Unknown ? here : GDALDataTypeUnion(type, here);
        int has_nodata = 0;
        const double value = GDALGetRasterNoDataValue(band, &has_nodata);
        if (has_nodata && !nodata)
            nodata = value;
        opened.push_back(std::move(ds));
    }
    const Dataset vrt(GDALCreate(GDALGetDriverByName("VRT"), path.c_str(),
                                 static_cast<int>(std::lround((x_max - x_min) / cell)),
                                 static_cast<int>(std::lround((y_max - y_min) / cell)), 0, GDT_Unknown, nullptr));
    if (!vrt)
        return false;
    double gt[6] = {x_min, cell, 0.0, y_max, 0.0, -cell};
    GDALSetGeoTransform(vrt.get(), gt);
    GDALSetProjection(vrt.get(), GDALGetProjectionRef(opened.front().get()));
    if (GDALAddBand(vrt.get(), type, nullptr) != CE_None)
        return false;
    const auto band = static_cast<VRTSourcedRasterBandH>(GDALGetRasterBand(vrt.get(), 1));
    if (nodata)
        GDALSetRasterNoDataValue(band, *nodata);
    for (const Dataset &ds : opened) {
        double at[6];
        GDALGetGeoTransform(ds.get(), at);
        GDALRasterBandH source = GDALGetRasterBand(ds.get(), 1);
        const int cols = GDALGetRasterXSize(ds.get());
        const int rows = GDALGetRasterYSize(ds.get());
        const int col = static_cast<int>(std::lround((at[0] - x_min) / cell));
        const int row = static_cast<int>(std::lround((y_max - at[3]) / cell));
        int has_nodata = 0;
        const double value = GDALGetRasterNoDataValue(source, &has_nodata);
        const CPLErr added =
            has_nodata ? VRTAddComplexSource(band, source, 0, 0, cols, rows, col, row, cols, rows, 0.0, 1.0, value)
                       : VRTAddSimpleSource(band, source, 0, 0, cols, rows, col, row, cols, rows, "near",
                                            VRT_NODATA_UNSET);
        if (added != CE_None)
            return false;
    }
    return true;
}

} // namespace

RasterHeader read_header(const std::string &path)
{
    register_drivers();
    // GDAL would only say that it cannot open the file; the system says why.
    struct stat st;
    if (!path.starts_with("/vsi") && ::stat(path.c_str(), &st) != 0)
        throw FormatError(open_failure(path, std::error_code(errno, std::generic_category())));
    // A FIFO or a device would give its bytes to this reading and leave none for the cells', or
    // never let GDAL open it.
    if (!path.starts_with("/vsi") && !S_ISREG(st.st_mode))
        throw FormatError(path + ": not a regular file: a mosaic's tiles are read twice, for where they lie and "
                                 "for their cells");
    ErrorCapture errors([](const std::string &) {}); // the reading of the tile tells its warnings
    const Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
                                nullptr, nullptr));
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
    {
        ErrorCapture errors(warn);
        if (!build_vrt(temporary, sources) || errors.failed()) {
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
