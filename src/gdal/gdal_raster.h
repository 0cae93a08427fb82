#pragma once
// Rasters of every format GDAL knows (GeoTIFF, COG, VRT mosaics, ...), read into the working grid
// and written from it. Built only where GDAL is found; elsewhere every call says GDAL is needed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grid.h"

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

struct GdalInput {
    Grid<double> cells;
    Placement placement;
    std::optional<double> nodata; // the band's, as its cells compare with it
    bool float64 = false;         // the band holds doubles
};

// Reads band `band` (from 1) as doubles, a block of rows at a time; `progress` hears the rows read,
// and `sized`, once the size is known and before the grid is made, its rows and columns (it may
// throw to refuse them). Throws FormatError naming `path` for anything that is not a north-up
// raster of square cells.
GdalInput read_raster(const std::string &path, int band, const std::function<void(int rows)> &progress = {},
                      const std::function<void(int rows, int cols)> &sized = {});

struct GdalOutput {
    std::string path;
    std::string driver;                      // a GDAL driver's short name, e.g. GTiff
    std::string type;                        // Float32, Float64, Int16, UInt16, Int32
    double coef = 1.0;                       // integer types: from metres to the output unit
    std::vector<std::string> creation_options; // KEY=VALUE, over the driver's defaults
    Placement placement;
    std::optional<double> nodata;            // set on the band; NaN cells are written as it
};

// The number of cells of a raster, from its header alone, when GDAL can open it.
std::optional<std::int64_t> cells_of(const std::string &path);

// The driver that a file name calls for (".tif" and ".tiff": GTiff), if any.
std::optional<std::string> driver_for(const std::string &path);

// Whether GDAL has a driver of that name that can write.
bool can_write(const std::string &driver);

// The ESRI form of a coordinate system, as a .prj beside an ASCII grid or a raw raster holds it.
std::optional<std::string> esri_text(const std::string &coordinate_system);

// Writes the grid under a temporary name in the output's folder and puts it, with every file the
// driver makes beside it, in place once complete. Integer types hold the cells made integers in
// the unit of `coef` as karven makes them; every cell must fit. Throws OutputError.
void write_raster(const Grid<double> &grid, const GdalOutput &out);

} // namespace karven::gdal
