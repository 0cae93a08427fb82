#include "mosaic_gdal.h"

#include <gdal_proxy.h>
#include <gdal_vrt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "ending_signals.h"
#include "errors.h"
#include "gdal_shared.h"
#include "input_file.h"
#include "parallel.h"
#include "temporary_claim.h"
#include "temporary_files.h"

namespace karven::gdal {

namespace {

// What the VRT needs of one of its sources, read with the source open, then closed.
struct Source {
    std::string name;
    int rows = 0;
    int cols = 0;
    double gt[6] = {};
    GDALDataType type = GDT_Unknown;
    int block_cols = 0;
    int block_rows = 0;
    std::optional<double> nodata;
};

// The VRT of `sources`, each placed by its geotransform: built band by band rather than by
// gdalbuildvrt, which leaves out (with a warning) a source whose type or colour interpretation
// differs from the first's, as an ASCII tile's beside a GeoTIFF's does. The band takes a type
// that holds every source's values, and each source's nodata stays its own. The sources are
// opened one at a time, and the VRT refers to them through GDAL's pool of open files: a mosaic
// of thousands of tiles stays within the limit of open files.
bool build_vrt(const std::string &path, const std::vector<std::string> &names)
{
    // The sources are opened on every core, each with its GDAL messages kept, then taken in their
    // order, their messages told on this thread, as when they are opened one after another.
    struct Opened {
        Source source;
        bool read = false;
        std::vector<std::string> warnings;
        std::optional<std::string> failure;
    };
    std::vector<Opened> opened(names.size());
    for_each_index(names.size(), workers_here(), [&](std::size_t k) {
        Opened &o = opened[k];
        ErrorCapture errors([&o](const std::string &text) { o.warnings.push_back(text); });
        Source &s = o.source;
        s.name = names[k];
        {
            const NoFolderListing by_name(s.name);
            const Dataset ds(GDALOpen(s.name.c_str(), GA_ReadOnly));
            o.read = ds && GDALGetGeoTransform(ds.get(), s.gt) == CE_None;
            if (o.read) {
                GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
                s.rows = GDALGetRasterYSize(ds.get());
                s.cols = GDALGetRasterXSize(ds.get());
                s.type = GDALGetRasterDataType(band);
                GDALGetBlockSize(band, &s.block_cols, &s.block_rows);
                int has_nodata = 0;
                const double value = GDALGetRasterNoDataValue(band, &has_nodata);
                if (has_nodata)
                    s.nodata = value;
            }
        }
        if (errors.failed())
            o.failure = errors.message();
    });
    std::vector<Source> sources;
    double x_min = HUGE_VAL, x_max = -HUGE_VAL, y_min = HUGE_VAL, y_max = -HUGE_VAL;
    GDALDataType type = GDT_Unknown;
    std::optional<double> nodata;
    for (const Opened &o : opened) {
        for (const std::string &text : o.warnings)
            CPLError(CE_Warning, CPLE_AppDefined, "%s", text.c_str());
        if (o.failure)
            CPLError(CE_Failure, CPLE_AppDefined, "%s", o.failure->c_str());
        if (!o.read)
            return false;
        const Source &s = o.source;
        x_min = std::min(x_min, s.gt[0]);
        y_max = std::max(y_max, s.gt[3]);
        x_max = std::max(x_max, s.gt[0] + s.cols * s.gt[1]);
        y_min = std::min(y_min, s.gt[3] + s.rows * s.gt[5]);
        type = type == GDT_Unknown ? s.type : GDALDataTypeUnion(type, s.type);
        if (!nodata)
            nodata = s.nodata;
        sources.push_back(s);
    }
    std::string projection;
    {
        const NoFolderListing by_name(names.front());
        const Dataset first(GDALOpen(names.front().c_str(), GA_ReadOnly));
        if (!first)
            return false;
        projection = GDALGetProjectionRef(first.get());
    }
    const double cell = sources.front().gt[1];
    const Dataset vrt(GDALCreate(GDALGetDriverByName("VRT"), path.c_str(),
                                 static_cast<int>(std::lround((x_max - x_min) / cell)),
                                 static_cast<int>(std::lround((y_max - y_min) / cell)), 0, GDT_Unknown, nullptr));
    if (!vrt)
        return false;
    double gt[6] = {x_min, cell, 0.0, y_max, 0.0, -cell};
    GDALSetGeoTransform(vrt.get(), gt);
    GDALSetProjection(vrt.get(), projection.c_str());
    if (GDALAddBand(vrt.get(), type, nullptr) != CE_None)
        return false;
    const auto band = static_cast<VRTSourcedRasterBandH>(GDALGetRasterBand(vrt.get(), 1));
    if (nodata)
        GDALSetRasterNoDataValue(band, *nodata);
    for (Source &s : sources) {
        const GDALProxyPoolDatasetH proxy =
            GDALProxyPoolDatasetCreate(s.name.c_str(), s.cols, s.rows, GA_ReadOnly, TRUE, projection.c_str(), s.gt);
        if (proxy == nullptr)
            return false;
        GDALProxyPoolDatasetAddSrcBandDescription(proxy, s.type, s.block_cols, s.block_rows);
        GDALRasterBandH source = GDALGetRasterBand(reinterpret_cast<GDALDatasetH>(proxy), 1);
        const int col = static_cast<int>(std::lround((s.gt[0] - x_min) / cell));
        const int row = static_cast<int>(std::lround((y_max - s.gt[3]) / cell));
        const CPLErr added =
            s.nodata ? VRTAddComplexSource(band, source, 0, 0, s.cols, s.rows, col, row, s.cols, s.rows, 0.0, 1.0,
                                           *s.nodata)
                     : VRTAddSimpleSource(band, source, 0, 0, s.cols, s.rows, col, row, s.cols, s.rows, "near",
                                          VRT_NODATA_UNSET);
        // The VRT holds the proxy from now on.
        GDALDereferenceDataset(reinterpret_cast<GDALDatasetH>(proxy));
        if (added != CE_None)
            return false;
    }
    return true;
}

} // namespace

namespace {

// GDAL would only say that it cannot open the file; the system says why.
void check_tile_file(const std::string &path)
{
    struct stat st;
    if (!path.starts_with("/vsi") && ::stat(path.c_str(), &st) != 0)
        throw FormatError(open_failure(path, std::error_code(errno, std::generic_category())));
    // A FIFO or a device would give its bytes to this reading and leave none for the cells', or
    // never let GDAL open it.
    if (!path.starts_with("/vsi") && !S_ISREG(st.st_mode))
        throw FormatError(path + ": not a regular file: a mosaic's tiles are read twice, for where they lie and "
                                 "for their cells");
}

RasterHeader header_of(const std::string &path, const RasterPlace &place)
{
    RasterHeader h;
    h.rows = place.rows;
    h.cols = place.cols;
    if (place.geotransform) {
        const std::array<double, 6> &gt = *place.geotransform;
        if (gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) || gt[5] != -gt[1])
            throw FormatError(path + ": the grid is not north-up with square cells");
        h.placed = true;
        h.x_left = gt[0];
        h.y_top = gt[3];
        h.cell_size = gt[1];
    }
    if (!place.coordinate_system.empty())
        h.coordinate_system = place.coordinate_system;
    return h;
}

} // namespace

RasterHeader read_header(const std::string &path, const std::vector<std::string> &open_options)
{
    register_drivers();
    check_tile_file(path);
    ErrorCapture errors([](const std::string &) {}); // the reading of the tile tells its warnings
    const Dataset ds = open_raster_file(path, GDAL_OF_VERBOSE_ERROR, open_options);
    if (!ds)
        throw FormatError(path + ": not a raster GDAL can read: " + errors.message());
    RasterPlace place;
    place.rows = GDALGetRasterYSize(ds.get());
    place.cols = GDALGetRasterXSize(ds.get());
    if (std::array<double, 6> gt; GDALGetGeoTransform(ds.get(), gt.data()) == CE_None)
        place.geotransform = gt;
    if (const char *wkt = GDALGetProjectionRef(ds.get()); wkt != nullptr)
        place.coordinate_system = wkt;
    return header_of(path, place);
}

RasterHeader read_header(const std::string &path, const RasterPlace &place)
{
    check_tile_file(path);
    return header_of(path, place);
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
    std::string xml;
    {
        std::string temporary;
        int lock_fd = -1;
        {
            const EndingSignalsHeld held;
            lock_fd = create_temporary_file(path, temporary);
            register_temporary(temporary);
        }
        const auto removed = [&] {
            std::filesystem::remove(temporary);
            unregister_temporary(temporary);
            ::close(lock_fd);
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
        xml = text.str();
    }
    AtomicFile file(path, replace);
    file.write(xml.data(), xml.size());
    file.publish();
}

} // namespace karven::gdal
