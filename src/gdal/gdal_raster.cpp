#include "gdal_raster.h"

#include <cpl_conv.h>
#include <gdal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>

#include "errors.h"
#include "fixed_format.h"
#include "gdal_shared.h"
#include "grid_extent.h"
#include "input_file.h"
#include "unit_conversion.h"

namespace karven::gdal {
namespace {

// Rows of about 8 MB at a time, whole blocks of the band where it has them.
int rows_per_chunk(int rows, int cols, int block_rows)
{
    const int wanted = std::max(1, static_cast<int>((std::size_t{8} << 20) / (8 * static_cast<std::size_t>(cols))));
    const int blocks = std::max(1, wanted / std::max(1, block_rows));
    return std::min(rows, std::max(wanted, blocks * std::max(1, block_rows)));
}

} // namespace

bool available() { return true; }

GdalInput read_raster(const std::string &path, int band_number, const std::function<void(int rows)> &progress)
{
    register_drivers();
    // GDAL would only say that it cannot open the file; the system says why.
    struct stat st;
    if (!path.starts_with("/vsi") && ::stat(path.c_str(), &st) != 0)
        throw FormatError(open_failure(path, std::error_code(errno, std::generic_category())));
    ErrorCapture errors;
    // Compressed blocks are decoded on every core.
    const char *const open_options[] = {"NUM_THREADS=ALL_CPUS", nullptr};
    Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
                          open_options, nullptr));
    if (!ds)
        throw FormatError(path + ": not a raster GDAL can read: " + errors.message());
    const int bands = GDALGetRasterCount(ds.get());
    if (band_number < 1 || band_number > bands)
        throw FormatError(path + ": has " + std::to_string(bands) + (bands == 1 ? " band" : " bands") + ", not a band " +
                          std::to_string(band_number));
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), band_number);
    const int rows = GDALGetRasterYSize(ds.get()), cols = GDALGetRasterXSize(ds.get());

    GdalInput in;
    double gt[6];
    if (GDALGetGeoTransform(ds.get(), gt) == CE_None) {
        const auto geotransform = [&] {
            std::string text;
            for (double v : gt)
                text += (text.empty() ? "(" : ", ") + shortest_number(v);
            return text + ")";
        };
        if (!std::all_of(gt, gt + 6, [](double v) { return std::isfinite(v); }))
            throw FormatError(path + ": the geotransform " + geotransform() +
                              " holds a value that is not a finite number");
        if (!edges_are_finite(gt[0], gt[3] + rows * gt[5], gt[1], rows, cols))
            throw FormatError(path + ": the geotransform " + geotransform() +
                              " puts the grid's edges beyond the range of numbers");
        if (gt[2] != 0.0 || gt[4] != 0.0)
            throw FormatError(path + ": the grid is rotated (its geotransform has rotation terms): karven needs a "
                                     "north-up grid");
        if (!(gt[5] < 0.0) || !(gt[1] > 0.0))
            throw FormatError(path + ": the grid is not north-up (its first row is not its northern edge)");
        if (gt[1] != -gt[5])
            throw FormatError(path + ": the cells are " + std::to_string(gt[1]) + " wide and " +
                              std::to_string(-gt[5]) + " high: karven needs square cells");
        in.placement.x_min = gt[0];
        in.placement.y_min = gt[3] + rows * gt[5];
        in.placement.cell_size = gt[1];
    }
    if (const char *wkt = GDALGetProjectionRef(ds.get()); wkt != nullptr && *wkt != '\0')
        in.placement.coordinate_system = wkt;
    const GDALDataType type = GDALGetRasterDataType(band);
    in.float64 = type == GDT_Float64;
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    if (has_nodata)
        // The cells of a single-precision band compare with the nodata value as they are stored.
        in.nodata = type == GDT_Float32 ? static_cast<double>(static_cast<float>(nodata)) : nodata;

    in.cells = Grid<double>(rows, cols);
    int block_cols = 0, block_rows = 0;
    GDALGetBlockSize(band, &block_cols, &block_rows);
    const int chunk = rows_per_chunk(rows, cols, block_rows);
    std::vector<double> buffer(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(cols));
    for (int first = 0; first < rows; first += chunk) {
        const int count = std::min(chunk, rows - first);
        if (GDALRasterIO(band, GF_Read, 0, first, cols, count, buffer.data(), cols, count, GDT_Float64, 0, 0) !=
                CE_None ||
            errors.failed())
            throw FormatError(path + ": cannot be read in rows " + std::to_string(first) + " to " +
                              std::to_string(first + count - 1) + ": " + errors.message());
        for (int k = 0; k < count; k++)
            std::copy_n(buffer.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(cols), cols,
                        in.cells[first + k]);
        if (progress)
            progress(first + count);
    }
    return in;
}

std::optional<std::int64_t> cells_of(const std::string &path)
{
    register_drivers();
    const ErrorCapture quiet;
    const Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds)
        return std::nullopt;
    return std::int64_t{GDALGetRasterXSize(ds.get())} * GDALGetRasterYSize(ds.get());
}

std::optional<std::string> driver_for(const std::string &path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    if (extension == ".tif" || extension == ".tiff")
        return "GTiff";
    return std::nullopt;
}

bool can_write(const std::string &driver)
{
    register_drivers();
    GDALDriverH d = GDALGetDriverByName(driver.c_str());
    if (d == nullptr || GDALGetMetadataItem(d, GDAL_DCAP_RASTER, nullptr) == nullptr)
        return false;
    return GDALGetMetadataItem(d, GDAL_DCAP_CREATE, nullptr) != nullptr ||
           GDALGetMetadataItem(d, GDAL_DCAP_CREATECOPY, nullptr) != nullptr;
}

std::optional<std::string> esri_text(const std::string &coordinate_system)
{
    return CoordinateSystem(coordinate_system).wkt(true);
}

namespace {

// The driver's defaults, then the user's options, a later KEY taking the place of an earlier one.
std::vector<std::string> creation_options(const GdalOutput &out, bool floats)
{
    std::vector<std::string> options;
    if (out.driver == "GTiff")
        options = {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE",
                   floats ? "PREDICTOR=3" : "PREDICTOR=2", "BIGTIFF=IF_SAFER", "NUM_THREADS=ALL_CPUS"};
    const auto key_of = [](const std::string &option) {
        std::string key = option.substr(0, option.find('='));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return key;
    };
    for (const std::string &option : out.creation_options) {
        const std::string key = key_of(option);
        options.erase(std::remove_if(options.begin(), options.end(),
                                     [&](const std::string &o) { return key_of(o) == key; }),
                      options.end());
        options.push_back(option);
    }
    return options;
}

template <class T>
void fill_chunk(const Grid<double> &grid, int first, int count, double coef, double nodata, std::vector<T> &buffer)
{
    const int cols = grid.cols();
    for (int k = 0; k < count; k++) {
        const double *row = grid[first + k];
        T *out = buffer.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(cols);
        for (int j = 0; j < cols; j++) {
            const double v = row[j];
            if constexpr (std::is_floating_point_v<T>)
                out[j] = std::isnan(v) ? nodata : v;
            else
                out[j] = std::isnan(v) ? static_cast<T>(nodata)
                                       : static_cast<T>(static_cast<long long>(to_unit_integer(v, coef)));
        }
    }
}

} // namespace

void write_raster(const Grid<double> &grid, const GdalOutput &out)
{
    register_drivers();
    ErrorCapture errors;
    GDALDriverH driver = GDALGetDriverByName(out.driver.c_str());
    if (driver == nullptr)
        throw OutputError("cannot write " + out.path + ": GDAL has no driver " + out.driver);
    const GDALDataType type = GDALGetDataTypeByName(out.type.c_str());
    const bool floats = type == GDT_Float32 || type == GDT_Float64;
    const bool can_create = GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr) != nullptr;

    StagingFolder staging(out.path);
    const std::vector<std::string> options = creation_options(out, floats);
    std::vector<char *> option_pointers;
    for (const std::string &o : options)
        option_pointers.push_back(const_cast<char *>(o.c_str()));
    option_pointers.push_back(nullptr);

    // A driver that cannot create a file makes its copy of one made in memory.
    GDALDriverH maker = can_create ? driver : GDALGetDriverByName("MEM");
    Dataset ds(GDALCreate(maker, can_create ? staging.path().c_str() : "", grid.cols(), grid.rows(), 1, type,
                          can_create ? option_pointers.data() : nullptr));
    if (!ds)
        throw OutputError("cannot create " + out.path + ": " + staging.as_named(errors.message()));
    const Placement &p = out.placement;
    if (p.x_min && p.y_min && p.cell_size != 0.0) {
        double gt[6] = {*p.x_min, p.cell_size, 0.0, *p.y_min + grid.rows() * p.cell_size, 0.0, -p.cell_size};
        GDALSetGeoTransform(ds.get(), gt);
    }
    if (p.coordinate_system) {
        const auto wkt = CoordinateSystem(*p.coordinate_system).wkt(false);
        if (!wkt)
            throw OutputError("cannot write " + out.path + ": its input's coordinate system cannot be read");
        GDALSetProjection(ds.get(), wkt->c_str());
    }
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
    if (out.nodata)
        GDALSetRasterNoDataValue(band, *out.nodata);

    int block_cols = 0, block_rows = 0;
    GDALGetBlockSize(band, &block_cols, &block_rows);
    const int chunk = rows_per_chunk(grid.rows(), grid.cols(), block_rows);
    const double nodata = out.nodata.value_or(0.0);
    const auto write_chunks = [&](auto sample) {
        using T = decltype(sample);
        std::vector<T> buffer(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(grid.cols()));
        const GDALDataType buffer_type = std::is_same_v<T, double> ? GDT_Float64 : GDT_Int32;
        for (int first = 0; first < grid.rows(); first += chunk) {
            const int count = std::min(chunk, grid.rows() - first);
            fill_chunk(grid, first, count, out.coef, nodata, buffer);
            if (GDALRasterIO(band, GF_Write, 0, first, grid.cols(), count, buffer.data(), grid.cols(), count,
                             buffer_type, 0, 0) != CE_None)
                throw OutputError("cannot write " + out.path + ": " + staging.as_named(errors.message()));
        }
    };
    if (floats)
        write_chunks(double{});
    else
        write_chunks(std::int32_t{});

    if (!can_create) {
        Dataset copy(GDALCreateCopy(driver, staging.path().c_str(), ds.get(), FALSE, option_pointers.data(), nullptr,
                                    nullptr));
        if (!copy)
            throw OutputError("cannot create " + out.path + ": " + staging.as_named(errors.message()));
    }
    ds.reset();
    if (errors.failed())
        throw OutputError("cannot write " + out.path + ": " + staging.as_named(errors.message()));
    staging.publish(out.path);
}

} // namespace karven::gdal
