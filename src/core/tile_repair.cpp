/*
 * Takes one DEM through a whole repair: reads it into a grid of metres, takes the census of its
 * minimum, fills its pits and writes the result as an ASCII grid or as a raw raster with its
 * descriptor. load() hands the grid to repair(), which has it filled in place and passes it to
 * write(). The report is filled in as each stage ends, so a job that fails part way still shows
 * how far it came. Failures travel as exceptions up to repair_tile(), which turns those of memory
 * and of files into a failed status with a message.
 */
#include "tile_repair.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <new>

#include "ascii_grid.h"
#include "census.h"
#include "dem_output.h"
#include "descriptor.h"
#include "errors.h"
#include "input_file.h"
#include "pit_filling.h"
#include "raster.h"
#include "sidecars.h"
#include "unit_conversion.h"

namespace karven {
namespace {

// A failure of the job's own, beside those of the files.
struct JobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What load() learned from the input. A pixel_size of 0 means that none is known, and repair()
// then needs the job's own; the corner is set by an ASCII grid alone, so for a raw raster write()
// falls back on the job's.
struct LoadedDem {
    Grid<double> cells;
    double pixel_size = 0.0;
    std::optional<Corner> corner;
};

bool ends_with(const std::string &text, const std::string &end)
{
    // The sizes are compared first because the subtraction is unsigned and would wrap round for a
    // text shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

LoadedDem load(const TileJob &job, const TileProgress &progress)
{
    std::ifstream in;
    // The DEM is opened before its descriptor, so a wrong input path is reported as such and not
    // as a missing descriptor.
    if (!open_input(in, job.input))
        throw JobError(job.input + ": no such file");
    LoadedDem dem;
    if (job.input_format == DemFormat::ascii) {
        const RowProgress rows = [&](int row) {
            if (progress)
                progress("reading: line " + std::to_string(row));
        };
        AsciiGrid grid = read_ascii_grid(in, job.input, rows, size_of_file(job.input), job.workers);
        dem.cells = std::move(grid.cells);
        dem.pixel_size = grid.header.cell_size;
        dem.corner = Corner{grid.header.x_min, grid.header.y_min};
        return dem;
    }
    // A raw raster needs its descriptor: without one there is nothing to tell its size.
    const std::string descriptor_path = descriptor_of(job.input);
    std::ifstream descriptor_file;
    if (!open_input(descriptor_file, descriptor_path))
        throw JobError(descriptor_path + ": the descriptor of " + job.input + " cannot be opened");
    const Descriptor d = read_descriptor(descriptor_file, descriptor_path);
    const int bits = job.input_format == DemFormat::raw16 ? 16 : 32;
    // The check stands before the allocation of the grid, whose size rests on the descriptor
    // alone. A file whose size cannot be told is passed as 0 bytes; bits / 8 is the size of a
    // cell, 2 or 4 bytes.
    check_raster_size(job.input, size_of_file(job.input).value_or(0), d.nb_lig, d.nb_col, bits / 8);
    if (progress)
        progress("reading");
    dem.cells = Grid<double>(d.nb_lig, d.nb_col);
    read_raster_in_metres(in, job.input, bits, job.input_unit, dem.cells);
    dem.pixel_size = d.pixel_size;
    return dem;
}

void write(const TileJob &job, const Grid<double> &grid, const LoadedDem &dem, double pixel_size,
           const TileProgress &progress)
{
    // Two names are offered for the projection: for dem_m2.raw they are dem_m2.prj and dem.prj,
    // while for dem.asc both come to dem.prj.
    const std::optional<std::string> projection =
        read_projection({with_extension(job.input, ".prj"), dem_stem(job.input) + ".prj"});
    // A corner read from the input wins over the one given with the job.
    const std::optional<Corner> corner = dem.corner ? dem.corner : job.corner;
    if (job.output_format == DemFormat::ascii) {
        if (!corner)
            throw JobError(job.input + " gives no lower-left corner for the ASCII grid " + job.output +
                           ": give one with --corner X,Y");
        // The output is begun only after the corner is known, so a job refused for want of one
        // leaves the output path alone.
        AtomicFile file(job.output);
        write_ascii_output(file, grid, {corner->x, corner->y, pixel_size, projection}, job.workers, [&](int rows) {
            if (progress)
                progress("writing: line " + std::to_string(rows) + " of " + std::to_string(grid.rows()));
        });
        return;
    }
    const int bits = job.output_format == DemFormat::raw16 ? 16 : 32;
    // The range is taken over the filled grid and in the unit of the output, before anything is
    // written: 700 m fits 16 bits in centimetres as 70000 would not, the limit being 65535, but in
    // decimetres it is 7000 and does.
    const OutputRange range = output_range(range_of(grid), bits, job.output_unit);
    if (!range.fits) {
        const CellLimits limits = bits == 16 ? u16_limits : i32_limits;
        throw JobError(job.output + ": the repaired DEM does not fit a " + std::to_string(bits) + " bits raster in " +
                       unit_names[job.output_unit] + ": its cells are " + std::to_string(std::llround(range.lowest)) +
                       " to " + std::to_string(std::llround(range.highest)) + ", the raster holds " +
                       std::to_string(std::llround(limits.lowest)) + " to " +
                       std::to_string(std::llround(limits.highest)));
    }
    if (progress)
        progress("writing");
    RasterOutput out{job.output, descriptor_of(job.output), bits, job.output_unit, pixel_size, std::nullopt,
                     std::nullopt, projection};
    // A raw raster can do without a corner, unlike an ASCII grid: x_min and y_min then stay empty.
    if (corner) {
        out.x_min = corner->x;
        out.y_min = corner->y;
    }
    write_raster_output(grid, out);
}

// Runs the stages in order and records each in the report as soon as it ends. The report belongs
// to the caller, so what was recorded outlives an exception thrown by a later stage.
void repair(const TileJob &job, const TileProgress &progress, TileReport &report)
{
    LoadedDem dem = load(job, progress);
    Grid<double> &grid = dem.cells;
    // The visiting order of the filling is defined from 2 x 2 cells upwards, since each of the
    // four corners must be a cell of its own.
    if (grid.rows() < 2 || grid.cols() < 2)
        throw JobError(job.input + ": the DEM has " + std::to_string(grid.rows()) + " lines and " +
                       std::to_string(grid.cols()) +
                       " columns; pits can be filled only in a DEM of at least 2 lines and 2 columns");
    double pixel_size = dem.pixel_size;
    // The job's pixel size serves only when the input gives none; it does not override one that
    // was read.
    if (pixel_size == 0.0) {
        if (!job.pixel_size)
            throw JobError(job.input + " gives no pixel size: give one with --pixel-size");
        pixel_size = *job.pixel_size;
    }

    // The census must come before the filling, which changes the grid in place and starts from
    // this minimum and its count.
    const Census census = take_census(grid);
    report.census_taken = true;
    report.rows = grid.rows();
    report.cols = grid.cols();
    report.min = census.min;
    report.max = census.max;
    report.count_at_min = census.count_at_min;

    // The level is the job's own under PitRule::level, the minimum of this grid under
    // PitRule::lowest, and 0 under any other rule.
    report.pit_level = job.pits == PitRule::level ? job.pit_level : job.pits == PitRule::lowest ? census.min : 0.0;
    const FillResult filled =
        fill_pits(grid, report.pit_level, census.min, census.count_at_min, [&](std::int64_t pass, std::int64_t left) {
            if (progress)
                progress("filling: pass " + std::to_string(pass) + ", " + std::to_string(left) +
                         " cells left at the minimum");
        });
    report.filling_done = true;
    report.passes = filled.passes;
    report.filled = filled.filled;
    report.pits_left = filled.pits_left;
    // A filling that lacks data ends here without an output. The passes and the pits left are
    // already in the report.
    if (filled.outcome == FillOutcome::lack_of_data) {
        report.status = TileStatus::lack_of_data;
        return;
    }
    write(job, grid, dem, pixel_size, progress);
    report.status = TileStatus::written;
}

} // namespace

std::string descriptor_of(const std::string &raw_path) { return with_extension(raw_path, ".txt"); }

std::string dem_stem(const std::string &path)
{
    // The first suffix that matches is cut off whole, so that dir/dem_m4.raw gives dir/dem and not
    // dir/dem_m4. The comparison heeds case, and other names lose just their extension.
    for (const char *suffix : {".asc", "_m2.raw", "_m4.raw"})
        if (ends_with(path, suffix))
            return path.substr(0, path.size() - std::string_view(suffix).size());
    return with_extension(path, "");
}

TileReport repair_tile(const TileJob &job, const TileProgress &progress)
{
    // A steady clock keeps the duration right when the system's time is set during the job.
    const auto start = std::chrono::steady_clock::now();
    TileReport report;
    try {
        repair(job, progress, report);
    } catch (const std::bad_alloc &) {
        report.status = TileStatus::failed;
        report.error = job.input + ": not enough memory";
    } catch (const AllocationError &e) {
        // This message does not name the file, so the input's path is put before it, as for
        // std::bad_alloc.
        report.status = TileStatus::failed;
        report.error = job.input + ": " + e.what();
    } catch (const std::runtime_error &e) {
        // Every failure of a file or a choice carries its whole message.
        report.status = TileStatus::failed;
        report.error = e.what();
    }
    // Reached after a failure as well, so a failed job also has its duration.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

} // namespace karven
