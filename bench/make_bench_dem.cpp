// Writes a generated LiDAR-like DEM with a -9999 margin, for the whole-run benchmarks:
//   make_bench_dem ascii|m2|m4 ROWS COLS MARGIN BASE
// gives BASE.asc, or BASE_m2.raw / BASE_m4.raw (in millimetres, the margin at 0) and its descriptor;
//   make_bench_dem tile ROWS COLS MARGIN BASE SEED
// gives BASE.asc, a tile of a survey: its own terrain, the margin and scattered one-cell holes.
#include <cstdio>
#include <cstdlib>
#include <string>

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
    if (argc != (kind == "tile" ? 7 : 6)) {
        std::fprintf(stderr, "usage: make_bench_dem ascii|m2|m4 ROWS COLS MARGIN BASE\n"
                             "       make_bench_dem tile ROWS COLS MARGIN BASE SEED\n");
        return 2;
    }
    const std::string base = argv[5];
    const int rows = std::atoi(argv[2]), cols = std::atoi(argv[3]), margin = std::atoi(argv[4]);
    const auto seed = kind == "tile" ? std::strtoull(argv[6], nullptr, 10) : 42;
    Grid<double> dem = bench::terrain(rows, cols, seed);
    if (kind == "tile")
        bench::scatter_pits(dem, seed);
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
    if (u16)
        write_raster(data, to_u16(dem, 1000.0));
    else
        write_raster(data, to_i32(dem, 1000.0));
    data.publish();
    AtomicFile descriptor(base + (u16 ? "_m2.txt" : "_m4.txt"));
    const std::string text = format_descriptor({rows, cols, u16 ? 2 : 4, 0, 40000, 0.5});
    descriptor.write(text.data(), text.size());
    descriptor.publish();
    return 0;
}
