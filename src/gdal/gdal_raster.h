#pragma once
// Rasters of every format GDAL knows (GeoTIFF, COG, VRT mosaics, ...), read into the working grid
// and written from it. Built only where GDAL is found; elsewhere every call says GDAL is needed.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdal_process.h"
#include "gdal_refusals.h"
#include "gdal_warnings.h"
#include "grid.h"
#include "output_unit.h"
#include "progress_events.h"

namespace karven::gdal {

// Whether this build reads and writes through GDAL.
bool available();

// Where a grid lies: its lower-left corner and its square cells, in the units of its coordinate
// system, which is given as text GDAL reads (WKT, or the ESRI WKT of a .prj).
struct Placement {
    std::optional<double> x_min, y_min;
    double cell_size = 0.0; // 0: unknown
    std::optional<std::string> coordinate_system;
};

// Which band of a raster is read, and how: the driver's open options (NAME=VALUE), and a nodata
// value that takes the place of the band's, or gives it one.
struct BandSource {
    BandSource(int number_ = 1) : number(number_) {}
    int number = 1;
    std::optional<double> nodata;
    std::vector<std::string> open_options;
};

// What a raster says of itself beside its cells, which its repair carries on: its metadata of the
// default domain (AREA_OR_POINT, ...), its band's description and the band's metadata but for
// the statistics, which the repair makes wrong.
struct RasterMetadata {
    std::vector<std::pair<std::string, std::string>> dataset;
    std::string band_description;
    std::vector<std::pair<std::string, std::string>> band;
};

struct GdalInput {
    Grid<double> cells;            // as stored, NaN where the band's mask marks a void
    Placement placement;
    std::optional<double> nodata; // the band's, as its stored cells compare with it
    bool masked = false;          // the band has no nodata, and a mask marks its voids
    RasterMetadata metadata;
    bool float64 = false;         // the band holds doubles
    double scale = 1.0;           // the band's: its values are stored x scale + offset
    double offset = 0.0;
    std::string unit_type;        // the band's unit, when it names one
};

// What a band says of the unit of its values ("scale 0.1, offset 100"), when it says anything: a
// scale or an offset that changes them, or metres as its unit type.
std::optional<std::string> unit_statement(double scale, double offset, const std::string &unit_type);

// The same of band `band` of a raster, from its header; none when it cannot be opened (its
// reading says why).
std::optional<std::string> unit_statement_of(const std::string &path, const BandSource &band);

// Reads band `band` (from 1) as doubles, its cells as stored, a block of rows at a time; where the
// band has no nodata value, the cells its mask (a .msk, an internal mask, an alpha band) marks
// invalid are NaN. `progress` hears the rows read, `warn` GDAL's warnings, and `sized`, once the
// size is known and before the grid is made, its rows and columns (it may throw to refuse them).
// Throws FormatError naming `path` for anything that is not a north-up raster of square cells.
GdalInput read_raster(const std::string &path, const BandSource &band, const RowProgress &progress = {},
                      const WarningSink &warn = {}, const std::function<void(int rows, int cols)> &sized = {});

// A window of a raster's cells: its first row and column, and its size.
struct RasterWindow {
    int row = 0, col = 0;
    int rows = 0, cols = 0;
};

// What read_raster gives but the cells, and the raster's size; for a raster read a window at a time.
GdalInput read_raster_header(const std::string &path, const BandSource &band, const WarningSink &warn, int &rows, int &cols);

// The cells of a window, as read_raster's grid holds them there; the placement is the raster's.
// Throws FormatError when the raster no longer holds the window.
GdalInput read_raster_window(const std::string &path, const BandSource &band, const RasterWindow &window,
                             const WarningSink &warn = {});

struct GdalOutput {
    std::string path;
    std::string driver;                      // a GDAL driver's short name, e.g. GTiff
    std::string type;                        // Float32, Float64, Byte, Int16, UInt16, Int32, UInt32
    double coef = 1.0;                       // integer types: from metres to the output unit
    std::vector<std::string> creation_options; // KEY=VALUE, over the driver's defaults
    Placement placement;
    std::optional<double> nodata;            // set on the band; NaN cells are written as it
    bool voids_kept = false;                 // NaN cells are written: the driver must keep the nodata value
    RasterMetadata metadata;                 // the input's, carried on
    Replace replace = Replace::yes;
    std::vector<std::string> planned;        // the files beside it the run planned to write
};

// The driver that a file name calls for (".tif" and ".tiff": GTiff), if any.
std::optional<std::string> driver_for(const std::string &path);

// Whether GDAL has a driver of that name that can write.
bool can_write(const std::string &driver);

// Whether a driver that can write puts its raster in a file (MEM keeps it in memory, a driver
// with a connection prefix in a database or a service).
bool writes_files(const std::string &driver);

// Whether the files a driver writes hold the cells written to it (a VRT holds references to
// other files' cells, and cannot take cells of its own).
bool holds_cells(const std::string &driver);

// The files beside an output that a driver may write: the data file's name with ".aux.xml", and
// those of the driver's own (an ESRI .hdr, a world file asked for by a creation option, ...).
std::vector<std::string> sidecars_of(const std::string &path, const std::string &driver,
                                     const std::vector<std::string> &creation_options);

// Where a raster lies, as GDAL reads it: its size, its geotransform where it has one, and its
// coordinate system's WKT (empty where it has none).
struct RasterPlace {
    int rows = 0;
    int cols = 0;
    std::optional<std::array<double, 6>> geotransform;
    std::string coordinate_system;
};

// The files a GDAL input is made of (itself, its .aux.xml, a VRT's sources and theirs at any
// depth, ...), whether it has a coordinate system, and where it lies, read by the same open;
// none when GDAL cannot open it.
struct InputFiles {
    std::vector<std::string> files;
    bool has_coordinate_system = false;
    RasterPlace place;
};
std::optional<InputFiles> files_of(const std::string &path, const std::vector<std::string> &open_options = {});

// Sets GDAL's configuration option KEY to VALUE for the whole process (GDAL_CACHEMAX,
// AWS_REGION, ...): before any file is opened.
void set_configuration(const std::string &key, const std::string &value);

// Why GDAL's driver cannot make the output asked for: a cell type it does not write (`type`;
// without one, a driver that writes no floats), a creation option it does not know or a value it
// does not take. None when it can.
std::optional<OutputRefusal> output_refusal(const std::string &driver, const std::optional<std::string> &type,
                                            const std::vector<std::string> &creation_options);

// The ESRI form of a coordinate system, as a .prj beside an ASCII grid or a raw raster holds it.
std::optional<std::string> esri_text(const std::string &coordinate_system);

// A raster written a row at a time, top to bottom, with the very calls to the driver that
// write_raster makes for the whole grid: the same file. Made, written and finished on one thread
// (GDAL's error handlers are the thread's). Throws OutputError.
class RasterWriter {
public:
    RasterWriter(const GdalOutput &out, int rows, int cols, const WarningSink &warn = {});
    ~RasterWriter();
    RasterWriter(const RasterWriter &) = delete;
    RasterWriter &operator=(const RasterWriter &) = delete;

    // The next row, `cols` cells (NaN: the nodata value).
    void write_row(const double *row);
    // Once every row is written: as write_raster ends.
    void finish(OutputUnit *unit = nullptr);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Writes the grid under a temporary name in the output's folder and puts it, with every file the
// driver makes beside it, in place once complete. Integer types hold the cells made integers in
// the unit of `coef` as karven makes them, with the scale that makes them metres again; every
// cell must fit. The band's unit is metres. `warn` hears GDAL's warnings. Throws OutputError
// (DriverDropsMeaning for an output the driver would not read back as written).
// With `unit`, the files join it, to be put in place by its publish().
void write_raster(const Grid<double> &grid, const GdalOutput &out, const WarningSink &warn = {},
                  OutputUnit *unit = nullptr);

} // namespace karven::gdal
