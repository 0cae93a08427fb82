// One grid through the whole repair, phase by phase:
//   whole_run_bench ours|plain GRID.asc
// reads it, fills the values <= 0, writes GRID.asc.out, and prints seconds, MB/s and peak
// memory. "plain" reads with fscanf("%lf") and writes with fprintf("%lf\t") instead.
//   whole_run_bench raster GRID_m4.raw ROWS COLS
// does the same with a 32-bit raster in millimetres, written back in millimetres.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ascii_grid.h"
#include "atomic_file.h"
#include "census.h"
#include "first_touch.h"
#include "input_file.h"
#include "parallel.h"
#include "pit_filling.h"
#include "raster.h"
#include "unit_conversion.h"

using namespace karven;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the header and cells with fscanf and ends the process on a missing file or a malformed
// value, so a caller gets a complete grid or none.
AsciiGrid plain_read(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    AsciiGrid g;
    char word[64];
    if (f == nullptr || std::fscanf(f, "%63s %d %63s %d %63s %lf %63s %lf %63s %lf %63s %lf", word, &g.header.nb_col, word,
                                    &g.header.nb_lig, word, &g.header.x_min, word, &g.header.y_min, word,
                                    &g.header.cell_size, word, &g.header.nodata) != 12)
        std::exit(1);
    // The file gives columns before rows, but the grid takes rows first.
    g.cells = Grid<double>(g.header.nb_lig, g.header.nb_col);
    for (int i = 0; i < g.header.nb_lig; i++)
        for (int j = 0; j < g.header.nb_col; j++)
            if (std::fscanf(f, "%lf", &g.cells[i][j]) != 1)
                std::exit(1);
    std::fclose(f);
    return g;
}

// Writes the layout the ASCII benchmark uses: six header lines, then all the cells with a tab
// after each and no line breaks. The no-data line is fixed text and does not follow
// g.header.nodata.
void plain_write(const std::string &path, const AsciiGrid &g)
{
    FILE *f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "ncols %d\nnrows %d\nxllcorner %lf\nyllcorner %lf\ncellsize %lf\nnodata_value -9999.9999\n",
                 g.header.nb_col, g.header.nb_lig, g.header.x_min, g.header.y_min, g.header.cell_size);
    for (int i = 0; i < g.header.nb_lig; i++)
        for (int j = 0; j < g.header.nb_col; j++)
            std::fprintf(f, "%lf\t", g.cells[i][j]);
    std::fclose(f);
}

} // namespace

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives units of 1024 * 1024 bytes. It is
// the highest value since the process began and does not fall when memory is released.
double peak_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Takes a raster through allocation, reading, census, filling, range and writing, with a lap after
// each phase. The size must come from the caller because it is passed in as rows and cols rather
// than read from the file.
int raster_run(const std::string &path, int rows, int cols)
{
    const std::string out_path = path + ".out";
    const double mb = static_cast<double>(size_of_file(path).value_or(0)) / 1e6;
    const auto start = std::chrono::steady_clock::now();
    auto phase = start;
    // Returns the seconds since the previous lap and restarts the phase clock, so each call covers
    // the work between it and the call before. The separate start stays untouched for the total.
    const auto lap = [&phase] {
        const double s = seconds_since(phase);
        phase = std::chrono::steady_clock::now();
        return s;
    };
    Grid<double> grid(rows, cols, FirstTouch::by_the_reader);
    const double touch_s = lap();
    std::ifstream in(path, std::ios::binary);
    read_raster_in_metres(in, path, 32, 3, grid);
    const double read_s = lap();
    // The census has to precede the filling, which needs the minimum and the number of cells
    // holding it.
    const Census census = take_census(grid);
    const double census_s = lap();
    const FillResult filled = fill_pits(grid, 0.0, census.min, census.count_at_min);
    const double fill_s = lap();
    const Range<double> range = range_of(grid);
    const double range_s = lap();
    double whole_s = 0.0; // up to the output in place, before it is removed
    {
        AtomicFile out(out_path);
        write_raster_in_unit(out, grid, 32, 1000.0);
        // Calling finish() apart from publish() splits the output time in two: the first lap
        // covers writing and finishing, the second what publish() still has to do.
        out.finish();
        const double write_s = lap();
        out.publish();
        const double sync_s = lap();
        whole_s = seconds_since(start);
        std::printf("32-bit raster in mm, %u threads: %d x %d grid (range %.3f to %.3f m)\n", worker_count(), rows, cols,
                    range.min, range.max);
        std::printf("  allocation  %7.3f s\n  read        %7.3f s  %8.1f MB/s (to metres on the way, the grid's pages\n"
                    "                                    first touched on the way)\n",
                    touch_s, read_s,
                    mb / read_s);
        std::printf("  census      %7.3f s\n  fill        %7.3f s  (%lld passes)\n  output range%7.3f s\n", census_s,
                    fill_s, static_cast<long long>(filled.passes), range_s);
        std::printf("  write       %7.3f s  %8.1f MB/s (from metres on the way, the file synced)\n", write_s,
                    mb / write_s);
        std::printf("  rename      %7.3f s  (and the folder synced)\n", sync_s);
    }
    std::remove(out_path.c_str());
    // The peak is turned back into bytes before dividing: 128 MB over 16,777,216 cells is 8.00
    // bytes per cell, the size of one double.
    std::printf("  whole       %7.3f s   peak memory %.1f MB = %.2f bytes per cell\n", whole_s, peak_mb(),
                peak_mb() * 1024 * 1024 / (static_cast<double>(rows) * cols));
    return 0;
}

int main(int argc, char **argv)
{
    // Comes before the branch on the arguments, so it is in force before either path creates a
    // grid.
    prefer_mapped_rows(); // as the programs do
    // The raster form is tested first because its five arguments would fail the count check below.
    // atoi turns text that is no number into 0.
    if (argc == 5 && std::strcmp(argv[1], "raster") == 0)
        return raster_run(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc != 3 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "plain") != 0)) {
        std::fprintf(stderr, "usage: whole_run_bench ours|plain GRID.asc\n       whole_run_bench raster GRID_m4.raw ROWS COLS\n");
        return 2;
    }
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    const std::string path = argv[2], out_path = path + ".out";
    // A size that cannot be obtained counts as 0, which makes the printed rate 0 without stopping
    // the run.
    const double in_mb = static_cast<double>(size_of_file(path).value_or(0)) / 1e6;

    const auto start = std::chrono::steady_clock::now();
    AsciiGrid grid;
    if (ours) {
        std::ifstream in(path, std::ios::binary);
        grid = read_ascii_grid(in, path, {}, size_of_file(path));
    } else {
        grid = plain_read(path);
    }
    const double read_s = seconds_since(start);

    // The census is timed as part of the filling here, whereas raster_run reports it on a line of
    // its own.
    const auto fill_start = std::chrono::steady_clock::now();
    const Census census = take_census(grid.cells);
    const FillResult filled = fill_pits(grid.cells, 0.0, census.min, census.count_at_min);
    const double fill_s = seconds_since(fill_start);

    const auto write_start = std::chrono::steady_clock::now();
    if (ours) {
        // The file is published and closed inside the timed span, so the write figure of our
        // writer includes whatever publish() does.
        AtomicFile out(out_path);
        write_ascii_grid(out, grid.cells, grid.header.x_min, grid.header.y_min, grid.header.cell_size, worker_count());
        out.publish();
    } else {
        plain_write(out_path, grid);
    }
    const double write_s = seconds_since(write_start);
    const double whole_s = seconds_since(start);
    // The output's size is read before the file is removed, and after the clocks have been read,
    // so neither step adds to the times.
    const double out_mb = static_cast<double>(size_of_file(out_path).value_or(0)) / 1e6;
    std::remove(out_path.c_str());

    const double peak = peak_mb();
    const double cells = static_cast<double>(grid.cells.cells());
    // The plain mode shows 1 thread because its reading and writing loops run on the calling
    // thread. The number does not describe the filling, which is called in the same way in both
    // modes.
    std::printf("%s reader and writer, %u threads: %d x %d grid\n", ours ? "karven's" : "plain fscanf/fprintf",
                ours ? worker_count() : 1, grid.cells.rows(), grid.cells.cols());
    std::printf("  read  %7.2f s  %8.1f MB/s\n", read_s, in_mb / read_s);
    std::printf("  fill  %7.2f s  (%lld passes, %lld cells changed)\n", fill_s, static_cast<long long>(filled.passes),
                static_cast<long long>(filled.stores));
    std::printf("  write %7.2f s  %8.1f MB/s\n", write_s, out_mb / write_s);
    std::printf("  whole %7.2f s   peak memory %.1f MB = %.2f bytes per cell\n", whole_s, peak,
                peak * 1024 * 1024 / cells);
    return 0;
}
