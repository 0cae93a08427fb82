#include "gdal_raster.h"

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <sstream>

#include "errors.h"
#include "fixed_format.h"
#include "gdal_shared.h"
#include "gdal_threads.h"
#include "grid_extent.h"
#include "input_file.h"
#include "parallel.h"
#include "unit_conversion.h"

namespace karven::gdal {
namespace {

// Rows of about 8 MB at a time, whole blocks of the band where it has them.
int rows_per_chunk(int rows, int cols, int block_rows)
{
    // With 100000 columns, 8 MB holds 10 rows; if the band's blocks are 512 rows high the chunk
    // grows to 512, since a smaller one would touch the same blocks again and again. The result is
    // at least one row for a grid that has rows, and no more than the grid has.
    const int wanted = std::max(1, static_cast<int>((std::size_t{8} << 20) / (8 * static_cast<std::size_t>(cols))));
    const int blocks = std::max(1, wanted / std::max(1, block_rows));
    return std::min(rows, std::max(wanted, blocks * std::max(1, block_rows)));
}

// The buffers of one of GDAL's threads while it decodes or encodes blocks: a few blocks of 512 x
// 512 doubles.
constexpr std::size_t thread_bytes = std::size_t{8} << 20;

// What GDAL itself takes for a read or write of `cells` (or of any size): its block cache, which
// holds no more than the raster, and its driver's own buffers.
std::size_t gdal_bytes(std::int64_t cells = std::numeric_limits<std::int64_t>::max() / 8)
{
    // The default for `cells` is the largest 64-bit value divided by 8, so that this product
    // cannot overflow and the cache limit wins. A known million cells counts 8000000 bytes, if the
    // cache limit is no lower, plus the 16 MB for the driver.
    const std::int64_t cache = std::min<std::int64_t>(GDALGetCacheMax64(), cells * 8);
    return static_cast<std::size_t>(cache) + (std::size_t{16} << 20);
}

// An option in one of a driver's lists of options (GDAL_DMD_OPENOPTIONLIST, ...), with the values
// the list names for it.
struct ListedOption {
    // Kept apart from `values`, because an option that takes free text or a number is listed
    // without naming values.
    bool listed = false;
    std::vector<std::string> values;
};

ListedOption find_option(GDALDriverH driver, const char *list_name, const std::string &key)
{
    // A null driver, a driver without the list, or a list that does not parse leaves `listed`
    // false, so callers need not tell these cases apart.
    ListedOption found;
    const char *text = driver == nullptr ? nullptr : GDALGetMetadataItem(driver, list_name, nullptr);
    CPLXMLNode *list = text == nullptr ? nullptr : CPLParseXMLString(text);
    for (const CPLXMLNode *o = list == nullptr ? nullptr : list->psChild; o != nullptr; o = o->psNext) {
        // Attributes and comments are nodes of the tree too, so the node type is tested before the
        // name. Option names compare without regard to case.
        if (o->eType != CXT_Element || !EQUAL(o->pszValue, "Option") ||
            !EQUAL(CPLGetXMLValue(o, "name", ""), key.c_str()))
            continue;
        found.listed = true;
        // A value's text is itself a child node of its Value element, hence the inner loop. The
        // strings are copied into `found`, as the tree they point into is freed below.
        for (const CPLXMLNode *v = o->psChild; v != nullptr; v = v->psNext)
            if (v->eType == CXT_Element && EQUAL(v->pszValue, "Value"))
                for (const CPLXMLNode *t = v->psChild; t != nullptr; t = t->psNext)
                    if (t->eType == CXT_Text)
                        found.values.emplace_back(t->pszValue);
    }
    CPLDestroyXMLNode(list);
    return found;
}

// A FIFO or a device gives its bytes once: only the reading opens it, once.
bool read_once(const std::string &path)
{
    // A path that is missing or cannot be examined gives false, so that the ordinary opening goes
    // ahead and reports why it failed.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    return !ec && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory &&
           type != std::filesystem::file_type::not_found;
}

// Whether the driver that opens `path` takes the open option `key`.
bool takes_open_option(const std::string &path, const char *key)
{
    // Identifying the driver reads the start of the file, which a FIFO could not give a second
    // time. Such an input is therefore opened without the option.
    if (read_once(path))
        return false;
    return find_option(GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr), GDAL_DMD_OPENOPTIONLIST,
                       key)
        .listed;
}

// Whether `option` (NAME=VALUE) sets `key`, in any case.
bool sets(const std::string &option, const char *key)
{
    const std::size_t length = std::strlen(key);
    return option.size() > length && option[length] == '=' && EQUALN(option.c_str(), key, length);
}

// A list of GDAL's NAME=VALUE strings as pairs, but for the names `left_out` refuses.
std::vector<std::pair<std::string, std::string>> pairs_of(char **list,
                                                          const std::function<bool(const std::string &)> &left_out)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (char **item = list; item != nullptr && *item != nullptr; item++) {
        const std::string text = *item;
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || left_out(text.substr(0, eq)))
            continue;
        pairs.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    return pairs;
}

// The metadata a repair carries on from its input.
RasterMetadata metadata_of(GDALDatasetH ds, GDALRasterBandH band)
{
    RasterMetadata m;
    m.dataset = pairs_of(GDALGetMetadata(ds, nullptr), [](const std::string &) { return false; });
    if (const char *description = GDALGetDescription(band); description != nullptr)
        m.band_description = description;
    m.band = pairs_of(GDALGetMetadata(band, nullptr),
                      [](const std::string &key) { return EQUALN(key.c_str(), "STATISTICS_", 11); });
    return m;
}

void set_metadata(GDALMajorObjectH object, const std::vector<std::pair<std::string, std::string>> &pairs)
{
    for (const auto &[key, value] : pairs)
        GDALSetMetadataItem(object, key.c_str(), value.c_str(), nullptr);
}

std::vector<std::string> words_of(const char *text)
{
    // GDAL gives a driver's cell types as one string separated by blanks: "Int16 Float32" becomes
    // two words. A null text gives an empty list, which output_refusal takes as no restriction.
    std::vector<std::string> words;
    std::istringstream in(text == nullptr ? "" : text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string joined(const std::vector<std::string> &words, const char *between)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : between) + word;
    return text;
}

// A band's scale, offset and unit type, with GDAL's defaults for those it has not.
struct BandUnit {
    double scale = 1.0;
    double offset = 0.0;
    std::string type;
};

BandUnit unit_of(GDALRasterBandH band)
{
    BandUnit unit;
    int has_scale = 0, has_offset = 0;
    // The flags, not the returned numbers, say whether the band has a scale or an offset; without
    // them the defaults of BandUnit stand, and the cells are read as they are.
    const double scale = GDALGetRasterScale(band, &has_scale), offset = GDALGetRasterOffset(band, &has_offset);
    if (has_scale)
        unit.scale = scale;
    if (has_offset)
        unit.offset = offset;
    if (const char *type = GDALGetRasterUnitType(band); type != nullptr)
        unit.type = type;
    return unit;
}

std::string number_text(double value)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

} // namespace

bool available() { return true; }

std::optional<std::string> unit_statement(double scale, double offset, const std::string &unit_type)
{
    // The lower-case copy is for comparing; the statement quotes the band's own spelling. Scale
    // 0.01, offset 0 and unit "M" give "scale 0.01, unit M", while scale 1, offset 0 and no unit
    // give nothing, meaning that the file does not say what its numbers are.
    std::string unit = unit_type;
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<std::string> said;
    if (scale != 1.0)
        said.push_back("scale " + number_text(scale));
    if (offset != 0.0)
        said.push_back("offset " + number_text(offset));
    for (const char *metres : {"m", "metre", "metres", "meter", "meters"})
        if (unit == metres)
            said.push_back("unit " + unit_type);
    if (said.empty())
        return std::nullopt;
    return joined(said, ", ");
}

// Whether a band's unit type names a length other than the metre: its values are elevations in
// that unit, which read as metres would be wrong by its factor.
bool names_another_length(const std::string &unit_type)
{
    // The whole name must match once lowered: "US survey foot" is found, but a name missing from
    // the list gives false, and open_raster then goes on reading the band as metres.
    std::string unit = unit_type;
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char *length : {"ft", "foot", "feet", "us survey foot", "us_survey_foot", "ftus", "us-ft", "ft_us",
                               "international foot", "km", "dm", "cm", "mm", "kilometre", "kilometres", "kilometer",
                               "kilometers", "decimetre", "decimetres", "decimeter", "decimeters", "centimetre",
                               "centimetres", "centimeter", "centimeters", "millimetre", "millimetres", "millimeter",
                               "millimeters"})
        if (unit == length)
            return true;
    return false;
}

std::optional<std::string> unit_statement_of(const std::string &path, const BandSource &source)
{
    if (read_once(path))
        return std::nullopt;
    register_drivers();
    const ErrorCapture quiet([](const std::string &) {}); // the reading says it again
    const Dataset ds = open_raster_file(path, 0, source.open_options);
    if (!ds || source.number < 1 || source.number > GDALGetRasterCount(ds.get()))
        return std::nullopt;
    const BandUnit unit = unit_of(GDALGetRasterBand(ds.get(), source.number));
    return unit_statement(unit.scale, unit.offset, unit.type);
}

namespace {

// A raster opened for reading, its band checked and its header read into `in` (but the cells).
struct OpenRaster {
    Dataset ds;
    GDALRasterBandH band = nullptr;
    int rows = 0, cols = 0;
    GdalInput in;
    std::vector<std::string> open_options; // as the raster was opened
};

// `cells`: those to be read, when known: GDAL's share of memory is had for them alone.
OpenRaster open_raster(const std::string &path, const BandSource &source, ErrorCapture &errors,
                       std::int64_t cells = std::numeric_limits<std::int64_t>::max() / 8)
{
    register_drivers();
    // GDAL would only say that it cannot open the file; the system says why.
    struct stat st;
    if (!path.starts_with("/vsi") && ::stat(path.c_str(), &st) != 0)
        throw FormatError(open_failure(path, std::error_code(errno, std::generic_category())));
    // Compressed blocks are decoded on the threads of this tile's share, by the drivers that can
    // (another would warn of an option it does not know).
    // Threads the user asks for are theirs.
    const int band_number = source.number;
    OpenRaster r;
    r.open_options = source.open_options;
    if (std::none_of(r.open_options.begin(), r.open_options.end(),
                     [](const std::string &o) { return sets(o, "NUM_THREADS"); }) &&
        takes_open_option(path, "NUM_THREADS"))
        r.open_options.push_back("NUM_THREADS=" +
                                 std::to_string(gdal_threads(workers_here(), gdal_bytes(cells), thread_bytes)));
    r.ds = open_raster_file(path, GDAL_OF_VERBOSE_ERROR, r.open_options);
    if (!r.ds)
        throw FormatError(path + ": not a raster GDAL can read: " + errors.message());
    const int bands = GDALGetRasterCount(r.ds.get());
    if (band_number < 1 || band_number > bands)
        throw FormatError(path + ": has " + std::to_string(bands) + (bands == 1 ? " band" : " bands") + ", not a band " +
                          std::to_string(band_number));
    r.band = GDALGetRasterBand(r.ds.get(), band_number);
    const int rows = r.rows = GDALGetRasterYSize(r.ds.get());
    const int cols = r.cols = GDALGetRasterXSize(r.ds.get());

    GdalInput &in = r.in;
    double gt[6];
    if (GDALGetGeoTransform(r.ds.get(), gt) == CE_None) {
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
            throw FormatError(path + ": the cells are " + shortest_number(gt[1]) + " wide and " +
                              shortest_number(-gt[5]) + " high: karven needs square cells");
        in.placement.x_min = gt[0];
        in.placement.y_min = gt[3] + rows * gt[5];
        in.placement.cell_size = gt[1];
    }
    if (const char *wkt = GDALGetProjectionRef(r.ds.get()); wkt != nullptr && *wkt != '\0')
        in.placement.coordinate_system = wkt;
    const GDALDataType type = GDALGetRasterDataType(r.band);
    in.float64 = type == GDT_Float64;
    const BandUnit unit = unit_of(r.band);
    if (!std::isfinite(unit.scale) || unit.scale == 0.0 || !std::isfinite(unit.offset))
        throw FormatError(path + ": the band's scale (" + number_text(unit.scale) + ") and offset (" +
                          number_text(unit.offset) + ") do not make its cells values");
    if (names_another_length(unit.type))
        throw FormatError(path + ": band " + std::to_string(band_number) + " gives its elevations in '" + unit.type +
                          "', not in metres: karven-fill reads metres; convert the band first");
    in.scale = unit.scale;
    in.offset = unit.offset;
    in.unit_type = unit.type;
    int has_nodata = 0;
    double nodata = GDALGetRasterNoDataValue(r.band, &has_nodata);
    if (source.nodata) {
        has_nodata = 1;
        nodata = *source.nodata;
    }
    if (has_nodata)
        // The cells of a single-precision band compare with the nodata value as they are stored.
        in.nodata = type == GDT_Float32 ? static_cast<double>(static_cast<float>(nodata)) : nodata;
    // Without a nodata value, a mask of the band's or the dataset's (a .msk, an internal mask, an
    // alpha band) may mark the voids.
    const int mask = GDALGetMaskFlags(r.band);
    in.masked = !in.nodata && (mask & (GMF_ALL_VALID | GMF_NODATA)) == 0;
    in.metadata = metadata_of(r.ds.get(), r.band);
    return r;
}

// Reads the window's cells into r.in.cells, a chunk of whole rows of the window at a time.
void read_cells(OpenRaster &r, const std::string &path, int band_number, const RasterWindow &w,
                ErrorCapture &errors, const RowProgress &progress)
{
    // The mask's bytes beside the cells: 0 where a cell is void.
    std::vector<std::uint8_t> valid;
    GdalInput &in = r.in;
    GDALRasterBandH band = r.band;
    in.cells = Grid<double>(w.rows, w.cols);
    int block_cols = 0, block_rows = 0;
    GDALGetBlockSize(band, &block_cols, &block_rows);
    const int chunk = rows_per_chunk(w.rows, w.cols, block_rows);
    std::vector<double> buffer(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(w.cols));
    need_room(gdal_bytes(in.cells.cells()));
    Dataset alone; // the same file read on this thread alone, once GDAL's threads failed
    if (r.in.masked)
        valid.resize(buffer.size());
    const auto read_rows = [&](int first, int count) {
        return GDALRasterIO(band, GF_Read, w.col, w.row + first, w.cols, count, buffer.data(), w.cols, count,
                            GDT_Float64, 0, 0) == CE_None &&
               (!r.in.masked || GDALRasterIO(GDALGetMaskBand(band), GF_Read, w.col, w.row + first, w.cols, count,
                                             valid.data(), w.cols, count, GDT_Byte, 0, 0) == CE_None) &&
               !errors.failed();
    };
    const std::uint64_t refusals = memory_refusals_on_gdal_threads();
    const auto out_of_memory = [&] {
        return errors.out_of_memory() || memory_refusals_on_gdal_threads() != refusals ||
               CPLGetLastErrorNo() == CPLE_OutOfMemory;
    };
    for (int first = 0; first < w.rows; first += chunk) {
        const int count = std::min(chunk, w.rows - first);
        bool read = read_rows(first, count);
        if (!read && out_of_memory())
            throw std::bad_alloc();
        if (!read && !errors.has_reason() && !alone && !read_once(path)) {
            // GDAL's threads, which decode the blocks on every core, tell nobody why they failed:
            // read on this thread alone, the rows either come or GDAL says why not.
            std::vector<std::string> options = r.open_options;
            options.erase(std::remove_if(options.begin(), options.end(),
                                         [](const std::string &o) { return sets(o, "NUM_THREADS"); }),
                          options.end());
            alone = open_raster_file(path, GDAL_OF_VERBOSE_ERROR, options);
            if (alone && GDALGetRasterCount(alone.get()) >= band_number) {
                band = GDALGetRasterBand(alone.get(), band_number);
                read = read_rows(first, count);
            }
        }
        if (!read) {
            if (out_of_memory())
                throw std::bad_alloc();
            throw FormatError(path + ": cannot be read in rows " + std::to_string(w.row + first) + " to " +
                              std::to_string(w.row + first + count - 1) + ": " + errors.message());
        }
        const std::size_t cols = static_cast<std::size_t>(w.cols);
        for (int k = 0; k < count; k++) {
            double *row = in.cells[first + k];
            std::copy_n(buffer.data() + static_cast<std::size_t>(k) * cols, w.cols, row);
            if (r.in.masked) {
                const std::uint8_t *mask = valid.data() + static_cast<std::size_t>(k) * cols;
                for (std::size_t j = 0; j < cols; j++)
                    if (mask[j] == 0)
                        row[j] = std::numeric_limits<double>::quiet_NaN();
            }
        }
        if (progress)
            progress(first + count);
    }
}

} // namespace

GdalInput read_raster(const std::string &path, const BandSource &band, const RowProgress &progress,
                      const WarningSink &warn, const std::function<void(int rows, int cols)> &sized)
{
    ErrorCapture errors(warn);
    OpenRaster r = open_raster(path, band, errors);
    if (sized)
        sized(r.rows, r.cols);
    read_cells(r, path, band.number, RasterWindow{0, 0, r.rows, r.cols}, errors, progress);
    return std::move(r.in);
}

GdalInput read_raster_header(const std::string &path, const BandSource &band, const WarningSink &warn, int &rows,
                             int &cols)
{
    ErrorCapture errors(warn);
    OpenRaster r = open_raster(path, band, errors);
    rows = r.rows;
    cols = r.cols;
    return std::move(r.in);
}

GdalInput read_raster_window(const std::string &path, const BandSource &band, const RasterWindow &window,
                             const WarningSink &warn)
{
    ErrorCapture errors(warn);
    OpenRaster r = open_raster(path, band, errors, static_cast<std::int64_t>(window.rows) * window.cols);
    if (window.row < 0 || window.col < 0 || window.rows < 1 || window.cols < 1 || window.row + window.rows > r.rows ||
        window.col + window.cols > r.cols)
        throw FormatError(path + ": is " + std::to_string(r.rows) + " x " + std::to_string(r.cols) +
                          " cells: it no longer holds the window of rows " + std::to_string(window.row) + " to " +
                          std::to_string(window.row + window.rows - 1) + " that was planned");
    read_cells(r, path, band.number, window, errors, {});
    return std::move(r.in);
}

std::optional<std::string> driver_for(const std::string &path)
{
    // Compared in lower case, so "DEM.TIF" is a GeoTIFF too. Other extensions give nothing, and
    // the driver must then be known some other way.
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
    // GDAL's drivers include ones for vector data, hence the test for rasters. Either way of
    // creating is enough: RasterWriter uses CREATECOPY through a raster in memory when CREATE is
    // missing.
    GDALDriverH d = GDALGetDriverByName(driver.c_str());
    if (d == nullptr || GDALGetMetadataItem(d, GDAL_DCAP_RASTER, nullptr) == nullptr)
        return false;
    return GDALGetMetadataItem(d, GDAL_DCAP_CREATE, nullptr) != nullptr ||
           GDALGetMetadataItem(d, GDAL_DCAP_CREATECOPY, nullptr) != nullptr;
}

bool writes_files(const std::string &driver)
{
    register_drivers();
    // A connection prefix marks drivers that address a database or a service by a string instead
    // of a file, and MEM keeps its raster in memory. Neither leaves a file that could be staged
    // and renamed.
    GDALDriverH d = GDALGetDriverByName(driver.c_str());
    return d != nullptr && !EQUAL(GDALGetDriverShortName(d), "MEM") &&
           GDALGetMetadataItem(d, GDAL_DMD_CONNECTION_PREFIX, nullptr) == nullptr;
}

// A VRT holds references to other rasters, not the cells themselves, so it would point at the
// source it was copied from.
bool holds_cells(const std::string &driver) { return !EQUAL(driver.c_str(), "VRT"); }

std::vector<std::string> sidecars_of(const std::string &path, const std::string &driver,
                                     const std::vector<std::string> &creation_options)
{
    std::vector<std::string> files = {path + ".aux.xml"};
    const auto add = [&](const char *extension) { files.push_back(CPLResetExtension(path.c_str(), extension)); };
    const auto asked = [&](const char *key) {
        return std::any_of(creation_options.begin(), creation_options.end(), [&](const std::string &o) {
            return EQUALN(o.c_str(), key, std::strlen(key)) && o[std::strlen(key)] == '=' &&
                   CPLTestBool(o.c_str() + std::strlen(key) + 1);
        });
    };
    if (EQUAL(driver.c_str(), "EHdr")) {
        for (const char *extension : {"hdr", "prj", "stx", "clr"})
            add(extension);
    } else if (EQUAL(driver.c_str(), "ENVI")) {
        add("hdr");
        files.push_back(path + ".hdr"); // with SUFFIX=ADD
    } else if (EQUAL(driver.c_str(), "AAIGrid")) {
        add("prj");
    } else if (EQUAL(driver.c_str(), "SAGA")) {
        for (const char *extension : {"sgrd", "prj", "mgrd"})
            add(extension);
    }
    if (asked("TFW"))
        add("tfw");
    if (asked("WORLDFILE"))
        add("wld");
    return files;
}

namespace {

std::string same_file_key(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path same = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : same.string();
}

// The files GDAL reads for `ds`, and for each of them that is a raster of its own (the VRT a VRT
// names, and the files that one names), theirs: GDAL lists only one level. `seen` holds the files
// already looked into, so that VRTs that name each other end.
void add_files_read(GDALDatasetH ds, std::vector<std::string> &files, std::set<std::string> &seen)
{
    char **list = GDALGetFileList(ds);
    std::vector<std::string> listed;
    for (char **f = list; f != nullptr && *f != nullptr; f++)
        listed.emplace_back(*f);
    CSLDestroy(list);
    for (const std::string &file : listed) {
        files.push_back(file);
        if (!seen.insert(same_file_key(file)).second || read_once(file))
            continue;
        const Dataset inner(GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (inner)
            add_files_read(inner.get(), files, seen);
    }
}

} // namespace

void set_configuration(const std::string &key, const std::string &value)
{
    CPLSetConfigOption(key.c_str(), value.c_str());
    // A GDAL_NUM_THREADS goes aside at once, as the environment's does, before GDAL opens a file.
    put_aside_users_threads();
}

std::optional<InputFiles> files_of(const std::string &path, const std::vector<std::string> &open_options)
{
    if (read_once(path))
        return std::nullopt;
    register_drivers();
    const ErrorCapture quiet([](const std::string &) {}); // the reading says it again
    const NoFolderListing by_name(path); // and what it refers to
    const Dataset ds = open_raster_file(path, 0, open_options);
    if (!ds)
        return std::nullopt;
    InputFiles in;
    std::set<std::string> seen{same_file_key(path)};
    add_files_read(ds.get(), in.files, seen);
    in.place.rows = GDALGetRasterYSize(ds.get());
    in.place.cols = GDALGetRasterXSize(ds.get());
    if (std::array<double, 6> gt; GDALGetGeoTransform(ds.get(), gt.data()) == CE_None)
        in.place.geotransform = gt;
    if (const char *wkt = GDALGetProjectionRef(ds.get()); wkt != nullptr)
        in.place.coordinate_system = wkt;
    in.has_coordinate_system = !in.place.coordinate_system.empty();
    return in;
}

std::optional<OutputRefusal> output_refusal(const std::string &driver_name, const std::optional<std::string> &type,
                                            const std::vector<std::string> &creation_options)
{
    register_drivers();
    OutputRefusal refusal;
    refusal.driver = driver_name;
    GDALDriverH driver = GDALGetDriverByName(driver_name.c_str());
    if (driver == nullptr)
        return refusal;
    // A driver that lists no types may write any.
    const std::vector<std::string> types = words_of(GDALGetMetadataItem(driver, GDAL_DMD_CREATIONDATATYPES, nullptr));
    const auto writes = [&](const std::string &t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    if (!types.empty() && (type ? !writes(*type) : !writes("Float32") && !writes("Float64"))) {
        refusal.kind = OutputRefusal::Kind::cell_type;
        refusal.type = type;
        refusal.driver_types = types;
        for (const std::string &t : written_types())
            if (writes(t))
                refusal.writable_types.push_back(t);
        return refusal;
    }
    for (const std::string &option : creation_options) {
        std::vector<std::string> heard;
        const ErrorCapture errors([&](const std::string &text) { heard.push_back(text); });
        const char *const one[] = {option.c_str(), nullptr};
        if (GDALValidateCreationOptions(driver, one))
            continue;
        refusal.kind = OutputRefusal::Kind::creation_option;
        refusal.option = option;
        if (!heard.empty()) {
            refusal.reason = heard.front();
            if (refusal.reason.ends_with('.'))
                refusal.reason.pop_back();
        }
        refusal.values = find_option(driver, GDAL_DMD_CREATIONOPTIONLIST, option.substr(0, option.find('='))).values;
        return refusal;
    }
    return std::nullopt;
}

std::optional<std::string> esri_text(const std::string &coordinate_system)
{
    return CoordinateSystem(coordinate_system).wkt(true);
}

namespace {

// The driver's defaults, then the user's options, a later KEY taking the place of an earlier one.
// The threads, the tile's share for a large grid or as many as the user asks, are told to GDAL
// only as many as can be had.
std::vector<std::string> creation_options(const GdalOutput &out, bool floats, std::int64_t cells)
{
    // Small grids ask for one thread, and those from parallel_scan_cells up ask for the tile's
    // share. Drivers other than GTiff and COG start with no defaults, as an option they do not
    // know would draw a warning.
    std::vector<std::string> options;
    const std::string share = std::to_string(cells >= parallel_scan_cells ? workers_here() : 1);
    // TIFF's predictor 3 works on floating-point samples and predictor 2 on the differences of
    // integers, so the choice must follow the cell type.
    if (out.driver == "GTiff")
        options = {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE",
                   floats ? "PREDICTOR=3" : "PREDICTOR=2", "BIGTIFF=IF_SAFER", "NUM_THREADS=" + share};
    // A COG is always tiled; its PREDICTOR=YES is 3 for floats and 2 for integers.
    if (out.driver == "COG")
        options = {"BLOCKSIZE=512", "COMPRESS=DEFLATE", "PREDICTOR=YES", "BIGTIFF=IF_SAFER", "NUM_THREADS=" + share};
    const auto key_of = [](const std::string &option) {
        std::string key = option.substr(0, option.find('='));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return key;
    };
    // Erasing before appending leaves one entry for a key: "compress=LZW" removes
    // "COMPRESS=DEFLATE", as keys compare in upper case. Defaults under other keys stay in force.
    for (const std::string &option : out.creation_options) {
        const std::string key = key_of(option);
        options.erase(std::remove_if(options.begin(), options.end(),
                                     [&](const std::string &o) { return key_of(o) == key; }),
                      options.end());
        options.push_back(option);
    }
    bool threads_told = false;
    for (std::string &option : options)
        if (key_of(option) == "NUM_THREADS") {
            // The default and the user's value both pass through here, so ALL_CPUS too reaches
            // GDAL as a plain number, after gdal_threads has weighed it against the memory needed.
            const std::string value = option.substr(option.find('=') + 1);
            const int threads = gdal_threads(threads_asked(value), gdal_bytes(cells), thread_bytes);
            option = "NUM_THREADS=" + std::to_string(threads);
            threads_told = true;
        }
    // No option carries the count in this case, so the result is dropped; GDAL's memory for one
    // thread still goes through the same reckoning as in the loop.
    if (!threads_told)
        gdal_threads(1, gdal_bytes(cells), thread_bytes);
    return options;
}

// The band of the raster written at `path` as a reader finds it, when it can be read.
struct WrittenBand {
    double scale = 1.0;
    std::optional<double> nodata;
};

std::optional<WrittenBand> read_back(const std::string &path)
{
    const ErrorCapture quiet([](const std::string &) {});
    const NoFolderListing by_name(path);
    const Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds || GDALGetRasterCount(ds.get()) < 1)
        return std::nullopt;
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
    WrittenBand written{unit_of(band).scale, std::nullopt};
    int has_nodata = 0;
    if (const double nodata = GDALGetRasterNoDataValue(band, &has_nodata); has_nodata)
        written.nodata = nodata;
    return written;
}

// Whether a nodata value read back is the one written in cells of `type`.
bool same_nodata(double read, double written, GDALDataType type)
{
    // NaN equals nothing, itself included, so it needs a test of its own. For Float32 both sides
    // are rounded to float first, since a written 0.1 may come back as 0.10000000149.
    if (std::isnan(written))
        return std::isnan(read);
    return type == GDT_Float32 ? static_cast<float>(read) == static_cast<float>(written) : read == written;
}

} // namespace

struct RasterWriter::State {
    GdalOutput out;
    int rows = 0, cols = 0;
    WarningSink warn;
    const StagingFolder *made_in = nullptr;
    // GDAL's warnings name the files it writes in the staging folder: told as the user will find them.
    ErrorCapture errors{warn ? WarningSink([this](const std::string &text) {
        warn(made_in ? made_in->as_named(text) : text);
    })
                             : WarningSink{}};
    GDALDriverH driver = nullptr;
    bool floats = false;
    bool can_create = false;
    std::unique_ptr<StagingFolder> staged;
    std::vector<std::string> options;
    std::vector<char *> option_pointers;
    Dataset ds;
    GDALRasterBandH band = nullptr;
    int chunk = 0;
    double nodata = 0.0;
    std::vector<double> doubles;        // the chunk of rows being made, for a float type
    std::vector<std::int64_t> integers; // or an integer one
    int first = 0;    // the chunk's first row
    int in_chunk = 0; // its rows made

    State(const GdalOutput &o, int r, int c, WarningSink w) : out(o), rows(r), cols(c), warn(std::move(w)) {}

    // Allocations refused to GDAL's threads before this output: those after fail it.
    std::uint64_t refusals = memory_refusals_on_gdal_threads();

    [[noreturn]] void failed_writing()
    {
        if (errors.out_of_memory() || memory_refusals_on_gdal_threads() != refusals ||
            CPLGetLastErrorNo() == CPLE_OutOfMemory)
            throw std::bad_alloc();
        throw OutputError("cannot write " + out.path + ": " + staged->as_named(errors.message()));
    }

    void write_chunk()
    {
        const bool as_doubles = floats;
        void *data = as_doubles ? static_cast<void *>(doubles.data()) : static_cast<void *>(integers.data());
        // The chunk's blocks go to the file now, in their order: left in GDAL's cache, they would
        // go as the cache needs room, in an order that the blocks read meanwhile (and so the
        // memory) decide, and the file's bytes with it.
        if (GDALRasterIO(band, GF_Write, 0, first, cols, in_chunk, data, cols, in_chunk,
                         as_doubles ? GDT_Float64 : GDT_Int64, 0, 0) != CE_None ||
            GDALFlushRasterCache(band) != CE_None)
            failed_writing();
        first += in_chunk;
        in_chunk = 0;
    }
};

RasterWriter::RasterWriter(const GdalOutput &out, int rows, int cols, const WarningSink &warn)
    : s_(std::make_unique<State>(out, rows, cols, warn))
{
    register_drivers();
    State &s = *s_;
    s.driver = GDALGetDriverByName(out.driver.c_str());
    if (s.driver == nullptr)
        throw OutputError("cannot write " + out.path + ": GDAL has no driver " + out.driver);
    const GDALDataType type = GDALGetDataTypeByName(out.type.c_str());
    s.floats = type == GDT_Float32 || type == GDT_Float64;
    s.can_create = GDALGetMetadataItem(s.driver, GDAL_DCAP_CREATE, nullptr) != nullptr;

    s.staged = std::make_unique<StagingFolder>(out.path, out.replace, out.planned);
    StagingFolder &staging = *s.staged;
    s.made_in = &staging;
    s.options = creation_options(out, s.floats, static_cast<std::int64_t>(rows) * cols);
    for (const std::string &o : s.options)
        s.option_pointers.push_back(const_cast<char *>(o.c_str()));
    s.option_pointers.push_back(nullptr);

    // A driver that cannot create a file makes its copy of one made in memory.
    GDALDriverH maker = s.can_create ? s.driver : GDALGetDriverByName("MEM");
    s.ds.reset(GDALCreate(maker, s.can_create ? staging.path().c_str() : "", cols, rows, 1, type,
                          s.can_create ? s.option_pointers.data() : nullptr));
    if (!s.ds)
        throw OutputError("cannot create " + out.path + ": " + staging.as_named(s.errors.message()));
    const Placement &p = out.placement;
    if (p.x_min && p.y_min && p.cell_size != 0.0) {
        double gt[6] = {*p.x_min, p.cell_size, 0.0, *p.y_min + rows * p.cell_size, 0.0, -p.cell_size};
        GDALSetGeoTransform(s.ds.get(), gt);
    }
    if (p.coordinate_system && !is_blank(*p.coordinate_system)) {
        const auto wkt = CoordinateSystem(*p.coordinate_system).wkt(false);
        if (!wkt)
            throw OutputError("cannot write " + out.path + ": its input's coordinate system cannot be read");
        GDALSetProjection(s.ds.get(), wkt->c_str());
    }
    set_metadata(s.ds.get(), out.metadata.dataset);
    s.band = GDALGetRasterBand(s.ds.get(), 1);
    if (!out.metadata.band_description.empty())
        GDALSetDescription(s.band, out.metadata.band_description.c_str());
    set_metadata(s.band, out.metadata.band);
    if (out.nodata)
        GDALSetRasterNoDataValue(s.band, *out.nodata);
    // Every reader of the band (GDAL, QGIS, rasterio) takes its values in metres: integers in
    // their unit carry the scale from it.
    GDALSetRasterUnitType(s.band, "m");
    if (!s.floats) {
        GDALSetRasterScale(s.band, 1.0 / out.coef);
        GDALSetRasterOffset(s.band, 0.0);
    }

    int block_cols = 0, block_rows = 0;
    GDALGetBlockSize(s.band, &block_cols, &block_rows);
    s.chunk = rows_per_chunk(rows, cols, block_rows);
    s.nodata = out.nodata.value_or(0.0);
    const std::size_t cells = static_cast<std::size_t>(s.chunk) * static_cast<std::size_t>(cols);
    if (s.floats)
        s.doubles.resize(cells);
    else
        s.integers.resize(cells);
}

// Defined here, where State is a complete type, because destroying the pointer to it needs its
// full definition.
RasterWriter::~RasterWriter() = default;

void RasterWriter::write_row(const double *row)
{
    State &s = *s_;
    const std::size_t at = static_cast<std::size_t>(s.in_chunk) * static_cast<std::size_t>(s.cols);
    if (s.floats) {
        double *out = s.doubles.data() + at;
        for (int j = 0; j < s.cols; j++)
            out[j] = std::isnan(row[j]) ? s.nodata : row[j];
    } else {
        std::int64_t *out = s.integers.data() + at;
        for (int j = 0; j < s.cols; j++)
            out[j] = static_cast<std::int64_t>(std::isnan(row[j]) ? s.nodata : to_unit_integer(row[j], s.out.coef));
    }
    s.in_chunk++;
    if (s.in_chunk == std::min(s.chunk, s.rows - s.first))
        s.write_chunk();
}

void RasterWriter::finish(OutputUnit *unit)
{
    State &s = *s_;
    const GdalOutput &out = s.out;
    StagingFolder &staging = *s.staged;
    if (s.first != s.rows)
        throw InternalError("a raster finished before its last row");
    if (!s.can_create) {
        Dataset copy(GDALCreateCopy(s.driver, staging.path().c_str(), s.ds.get(), FALSE, s.option_pointers.data(),
                                    nullptr, nullptr));
        if (!copy)
            throw OutputError("cannot create " + out.path + ": " + staging.as_named(s.errors.message()));
    }
    s.ds.reset();
    if (s.errors.failed())
        s.failed_writing();
    // Integers in another unit than the metre are metres only through their scale, and kept voids
    // are voids only through the nodata value: a driver that keeps neither (XYZ), or a nodata of
    // its own (Golden Software's), would give a DEM that every reader takes wrongly.
    const GDALDataType type = GDALGetDataTypeByName(out.type.c_str());
    const bool scaled = !s.floats && out.coef != 1.0;
    if (scaled || (out.nodata && out.voids_kept)) {
        const std::optional<WrittenBand> back = read_back(staging.path());
        if (scaled && !(back && back->scale == 1.0 / out.coef))
            throw DriverDropsMeaning(DriverDropsMeaning::Lost::scale, out.path, out.driver, out.type,
                                     number_text(out.nodata.value_or(0.0)));
        if (out.nodata && out.voids_kept && !(back && back->nodata && same_nodata(*back->nodata, *out.nodata, type)))
            throw DriverDropsMeaning(DriverDropsMeaning::Lost::nodata, out.path, out.driver, out.type,
                                     number_text(*out.nodata));
    }
    staging.finish();
    if (unit != nullptr) {
        unit->add(std::move(s.staged));
        return;
    }
    OutputUnit own;
    own.add(std::move(s.staged));
    own.publish();
}

void write_raster(const Grid<double> &grid, const GdalOutput &out, const WarningSink &warn, OutputUnit *unit)
{
    // Should a row or finish throw, the writer still owns the staging folder, and no unit has
    // received it.
    RasterWriter writer(out, grid.rows(), grid.cols(), warn);
    for (int i = 0; i < grid.rows(); i++)
        writer.write_row(grid[i]);
    writer.finish(unit);
}

} // namespace karven::gdal
