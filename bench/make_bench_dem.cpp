// Writes a generated LiDAR-like DEM with a -9999 margin, for the whole-run benchmarks:
//   make_bench_dem ascii|m2|m4 ROWS COLS MARGIN BASE
// gives BASE.asc, or BASE_m2.raw / BASE_m4.raw (in millimetres, the margin at 0) and its descriptor;
//   make_bench_dem tile ROWS COLS MARGIN BASE SEED
// gives BASE.asc, a tile of a survey: its own terrain, the margin and scattered one-cell holes;
//   make_bench_dem bil ROWS COLS MARGIN BASE SEED
// the same as BASE.bil, single-precision cells with an ESRI header (BASE.hdr) that GDAL reads.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ascii_grid.h"
#include "atomic_file.h"
#include "parallel.h"
#include "descriptor.h"
#include "raster.h"
#include "terrain.h"
#include "unit_conversion.h"

using namespace karven;

int main(int argc, char **argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    const bool seeded = kind == "tile" || kind == "bil";
    if (argc != (seeded ? 7 : 6)) {
        std::fprintf(stderr, "usage: make_bench_dem ascii|m2|m4 ROWS COLS MARGIN BASE\n"
                             "       make_bench_dem tile|bil ROWS COLS MARGIN BASE SEED\n");
        return 2;
    }
    const std::string base = argv[5];
    const int rows = std::atoi(argv[2]), cols = std::atoi(argv[3]), margin = std::atoi(argv[4]);
    const auto seed = seeded ? std::strtoull(argv[6], nullptr, 10) : 42;
    Grid<double> dem = bench::terrain(rows, cols, seed);
    if (seeded)
        bench::scatter_pits(dem, seed);
    if (kind == "bil") {
        bench::no_data_margin(dem, margin);
        AtomicFile data(base + ".bil");
        std::vector<float> row(static_cast<std::size_t>(cols));
        for (int i = 0; i < rows; i++) {
            for (int j = 0; j < cols; j++)
                row[static_cast<std::size_t>(j)] = static_cast<float>(dem[i][j]);
            data.write(reinterpret_cast<const char *>(row.data()), row.size() * sizeof(float));
        }
        data.publish();
        AtomicFile header(base + ".hdr");
        const std::string text = "NROWS " + std::to_string(rows) + "\nNCOLS " + std::to_string(cols) +
                                 "\nNBANDS 1\nNBITS 32\nPIXELTYPE FLOAT\nBYTEORDER I\nLAYOUT BIL\nULXMAP 321606.25\n"
                                 "ULYMAP 4302698.25\nXDIM 0.5\nYDIM 0.5\nNODATA -9999\n";
        header.write(text.data(), text.size());
        header.publish();
        return 0;
    }
    if (kind == "ascii" || kind == "tile") {
        bench::no_data_margin(dem, margin);
        AtomicFile out(base + ".asc");
        write_ascii_grid(out, dem, 321606, 4297698, 0.5, worker_count());
        out.publish();
        return 0;
    }
    // Rasters keep no-data as 0, as unsigned 16-bit cells must.
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            if (i < margin || j < margin || rows - 1 - i < margin || cols - 1 - j < margin)
                dem[i][j] = 0.0;
    const bool u16 = kind == "m2";
    AtomicFile data(base + (u16 ? "_m2.raw" : "_m4.raw"));
    write_raster_in_unit(data, dem, u16 ? 16 : 32, 1000.0);
    data.publish();
    AtomicFile descriptor(base + (u16 ? "_m2.txt" : "_m4.txt"));
    const std::string text = format_descriptor({rows, cols, u16 ? 2 : 4, 0, 40000, 0.5});
    descriptor.write(text.data(), text.size());
    descriptor.publish();
    return 0;
}
