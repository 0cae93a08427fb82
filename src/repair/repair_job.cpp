/*
 * Repairs a raster held whole in memory: its cells are loaded as doubles, repaired in place, then
 * written in the format the job asks for. repair_whole leads the steps, and the output's files
 * join an OutputUnit that is published only after all of them are written. Elevations are in
 * metres between loading and writing, and voids left by the repair are NaN until the writing gives
 * them a nodata value. The report is filled in along the way, so a failure keeps what was learnt
 * before it. The later functions settle what loading and writing share: pixel size, corner, range
 * and nodata value.
 */
#include "repair_job.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "ascii_grid.h"
#include "census.h"
#include "dem_output.h"
#include "descriptor.h"
#include "errors.h"
#include "fixed_format.h"
#include "gdal_raster.h"
#include "grid_repair.h"
#include "grid_extent.h"
#include "grid_size.h"
#include "guided_repair.h"
#include "input_file.h"
#include "parallel.h"
#include "pit_filling.h"
#include "preview_png.h"
#include "raster.h"
#include "relief.h"
#include "sidecars.h"
#include "unit_conversion.h"
#include "voids.h"

namespace karven {
namespace {

// A failure of the job's own, beside those of the files.
struct JobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Sized = GridSized;

// The rows are told with a total of 0, because the reader gives only the row it has reached. The
// listener that load hands in puts the total in place of the 0, from the size that `sized`
// recorded.
LoadedDem load_gdal(const RepairJob &job, const RepairProgress &progress, JobWarnings &warnings,
                    const Sized &sized)
{
    return gdal_dem(job, gdal::read_raster(
                             job.input, band_source(job),
                             [&](int rows) {
                                 if (progress)
                                     progress(lines_step(RepairStep::reading, rows, 0));
                             },
                             warnings.about(job.input), sized));
}

// Loads by one of three ways: GDAL, an ASCII grid, or a raw raster with its descriptor. Each hands
// the grid's size to `given_size`, which may throw to stop the load when memory does not hold the
// grid.
LoadedDem load(const RepairJob &job, const RepairProgress &progress, JobWarnings &warnings, const Sized &given_size)
{
    // The lines read are told of all there are, once the header or the raster says how many.
    int rows_in_all = 0;
    const Sized sized = [&](int rows, int cols) {
        rows_in_all = rows;
        if (given_size)
            given_size(rows, cols);
    };
    const RepairProgress reading = [&](const ProgressStep &step) {
        ProgressStep of_all = step;
        if (step.unit == Counted::lines)
            of_all = lines_step(step.step, step.done, rows_in_all);
        progress(of_all);
    };
    // `reading` calls the listener without testing it, so it is handed on only when there is one.
    // Otherwise the empty listener goes through, which load_gdal does test.
    if (job.input_format == DemFormat::gdal)
        return load_gdal(job, progress ? reading : progress, warnings, sized);
    std::ifstream in;
    std::error_code why;
    if (!open_input(in, job.input, why))
        throw JobError(open_failure(job.input, why));
    LoadedDem dem;
    dem.coordinate_system = read_projection(projection_candidates(job.input));
    if (job.input_format == DemFormat::ascii) {
        const RowProgress rows = [&](int row) {
            if (progress)
                progress(lines_step(RepairStep::reading, row, rows_in_all));
        };
        AsciiGrid grid = read_ascii_grid(in, job.input, rows, size_of_file(job.input), job.workers, NanCells::voids,
                                         sized);
        dem.cells = std::move(grid.cells);
        dem.pixel_size = grid.header.cell_size;
        dem.corner = Corner{grid.header.x_min, grid.header.y_min};
        if (grid.header.has_nodata)
            dem.nodata = grid.header.nodata;
        // The job's nodata replaces the header's, and also serves a grid whose header gives none.
        if (job.input_nodata)
            dem.nodata = job.input_nodata;
        return dem;
    }
    // A raw raster needs its descriptor: without one there is nothing to tell its size.
    const std::string descriptor_path = descriptor_of(job.input);
    std::ifstream descriptor_file;
    // For a descriptor that does not exist the first words say enough; another failure, such as a
    // refused permission, adds the system's own.
    if (!open_input(descriptor_file, descriptor_path, why))
        throw JobError(descriptor_path + ": the descriptor of " + job.input + " cannot be opened" +
                       (why == std::errc::no_such_file_or_directory ? "" : ": " + why.message()));
    const Descriptor d = read_descriptor(descriptor_file, descriptor_path);
    // Only the two raw formats get this far. raw16 gives 16 bits, so the descriptor must say 2
    // bytes per cell; the other gives 32, so it must say 4.
    const int bits = job.input_format == DemFormat::raw16 ? 16 : 32;
    // The width the descriptor gives must be one a raw raster has, and the one its name gives:
    // another is the descriptor of another file.
    if (d.bytes_per_cell != 2 && d.bytes_per_cell != 4)
        throw JobError(descriptor_path + ": line 3: " + std::to_string(d.bytes_per_cell) +
                       " bytes per cell: a raw raster has 2 (NAME_m2.raw) or 4 (NAME_m4.raw)");
    if (d.bytes_per_cell != bits / 8)
        throw JobError(descriptor_path + ": line 3: " + std::to_string(d.bytes_per_cell) + " bytes per cell, but " +
                       job.input + " is named for " + std::to_string(bits / 8) + " (NAME" + raw_suffix(bits) + ")");
    // The raster must be the grid and nothing else: a larger file is another grid, or the wrong one.
    check_raster_size(job.input, size_of_file(job.input).value_or(0), d.nb_lig, d.nb_col, bits / 8,
                      RasterSize::exact);
    // The size is told before the cells are allocated: a claim that finds the grid too large
    // throws while nothing of it is held.
    if (sized)
        sized(d.nb_lig, d.nb_col);
    if (progress)
        progress(whole_step(RepairStep::reading));
    dem.cells = Grid<double>(d.nb_lig, d.nb_col, FirstTouch::by_the_reader);
    // A raw raster brings neither nodata nor corner, so both stay unset here, and output_corner
    // may then take the corner the job gives.
    read_raster_in_metres(in, job.input, bits, job.input_unit, dem.cells);
    dem.pixel_size = d.pixel_size;
    return dem;
}

// The lowest value of a GDAL cell type that is an integer, and its highest.
CellLimits limits_of(const std::string &type)
{
    if (type == "Int16")
        return i16_limits;
    if (type == "UInt16")
        return u16_limits;
    if (type == "Byte")
        return u8_limits;
    if (type == "UInt32")
        return u32_limits;
    // Int32 ends here, and so does any floating-point type: OutputCellCheck asks for the limits
    // whatever the type, but uses them only for integers.
    return i32_limits;
}

// A type not in this list is handled as floating point: its cells stay in metres, and NaN is a
// nodata value it can hold.
bool is_integer_type(const std::string &type)
{
    return type == "Byte" || type == "Int16" || type == "UInt16" || type == "Int32" || type == "UInt32";
}

// The repaired grid's elevations, which in the output unit must fit the cells of an integer output.
Range<double> check_fits(const RepairJob &job, const Grid<double> &grid, const std::string &what, CellLimits limits)
{
    // The census is taken afresh, since the filling has changed the cells that the input's census
    // counted.
    const ElevationCensus c = take_elevation_census(grid);
    check_range(job.output, job.output_unit, c.any_elevation, {c.min, c.max}, what, limits);
    return {c.min, c.max};
}

void write_gdal(const RepairJob &job, const Grid<double> &grid, const LoadedDem &dem, double pixel_size,
                const std::optional<Corner> &corner, std::int64_t kept, JobWarnings &warnings,
                OutputUnit &unit)
{
    // The order matters: the output is described, the cells are compared with the possible nodata
    // values, and decide then puts the chosen one into `out` before the file is written from it.
    // decide also throws when an integer type cannot hold the elevations, so that no such file is
    // begun.
    gdal::GdalOutput out = gdal_output(job, dem, pixel_size, corner);
    OutputCellCheck check(job, dem, out, kept);
    if (check.needed())
        check.see(grid);
    check.decide(out);
    gdal::write_raster(grid, out, warnings.about(job.output), &unit);
}

// Writes the repaired grid, in which `kept` voids are left (NaN), into files that join `unit`;
// `ascii_file` keeps an ASCII output's file until the unit is published.
void write(const RepairJob &job, Grid<double> &grid, const LoadedDem &dem, double pixel_size, std::int64_t kept,
           const RepairProgress &progress, JobWarnings &warnings, OutputUnit &unit,
           std::unique_ptr<AtomicFile> &ascii_file)
{
    // The corner is settled before any file is made, so a grid whose edges are out of range fails
    // with nothing written.
    const std::optional<Corner> corner = output_corner(job, dem, pixel_size, grid.rows(), grid.cols());
    if (progress)
        progress(whole_step(RepairStep::writing));
    if (job.output_format == DemFormat::gdal) {
        write_gdal(job, grid, dem, pixel_size, corner, kept, warnings, unit);
        return;
    }
    // karven's own formats keep the projection as a .prj in the ESRI form.
    std::optional<std::string> projection = dem.coordinate_system;
    // Only the text that GDAL gave needs turning into that form; a projection found beside an
    // ASCII or raw input passes on as it was read.
    if (projection && job.input_format == DemFormat::gdal)
        projection = gdal::esri_text(*projection);
    if (job.output_format == DemFormat::ascii) {
        if (!corner)
            throw RefusedJob({Refusal::Kind::no_corner, job.input, job.output, {}, {}, 0});
        // Kept voids take the nodata value that the header announces.
        write_kept_voids_as(grid, -9999.9999);
        ascii_file = std::make_unique<AtomicFile>(job.output, job.replace);
        const RowProgress rows = [&](int row) {
            if (progress)
                progress(lines_step(RepairStep::writing, row, grid.rows()));
        };
        const AsciiOutput out{corner->x, corner->y, pixel_size, projection, job.replace, StaleProjection::beside_data};
        write_ascii_output(*ascii_file, grid, out, job.workers, rows, &unit);
        return;
    }
    const int bits = job.output_format == DemFormat::raw16 ? 16 : 32;
    if (kept > 0)
        throw JobError(job.output + ": a raw raster has no nodata value for the " + std::to_string(kept) +
                       " voids kept: write an ASCII grid or a GeoTIFF");
    // The range found by the check also goes into the output's description, which saves another
    // pass over the cells.
    const Range<double> metres = check_fits(job, grid, "a " + std::to_string(bits) + " bits raster", raster_limits(bits));
    RasterOutput out{job.output, descriptor_of(job.output), bits, job.output_unit, pixel_size, std::nullopt,
                     std::nullopt, projection, metres, job.replace, StaleProjection::beside_data};
    // Unlike the ASCII grid, a raw raster can do without a corner: x_min and y_min then stay
    // empty.
    if (corner) {
        out.x_min = corner->x;
        out.y_min = corner->y;
    }
    write_raster_output(grid, out, &unit);
}

} // namespace

// Failures leave as exceptions, which the caller turns into a report. Lack of data is no
// exception: the status says so, and the function returns before any output is begun.
void repair_whole(const RepairJob &job, const RepairProgress &progress, const GridSized &sized, RepairReport &report)
{
    JobWarnings warnings(report.warnings);
    LoadedDem dem = load(job, progress, warnings, sized);
    // A reference into `dem`, not a copy: the filling and the writing change these very cells, and
    // the closures below use both, so `dem` must outlive them.
    Grid<double> &grid = dem.cells;
    require_fillable(grid.rows(), grid.cols(), job.input);
    // Settled before the filling, so that a job without any pixel size is refused before the long
    // work starts.
    const double pixel_size = pixel_size_of(job, dem.pixel_size);

    // Where a scale was applied, the nodata cells are NaN already and the nodata value must not be
    // looked for again. With a nodata of 100 and a scale of 0.1, a stored 1000 has become an
    // elevation of 100, which a second search would take for a void.
    GridRepairChoices choices{dem.nodata_made_voids ? std::nullopt : dem.nodata, keeping_of(job), job.pits,
                              job.pit_level, job.method, job.workers, {}};
    // The guide is handed over as a closure, so it is read only when repair_grid asks for it. It
    // captures by reference what it needs to lay the guide on this grid, all of which lives until
    // repair_grid returns.
    if (job.guide)
        choices.guide = [&] {
            if (progress)
                progress(whole_step(RepairStep::reading, *job.guide));
            // The same corner as the output's, so a raster without one of its own can still be
            // matched with the guide through the job's.
            const std::optional<Corner> corner = output_corner(job, dem, pixel_size, grid.rows(), grid.cols());
            GuidedGrid on{job.input, std::nullopt, std::nullopt, pixel_size, grid.rows(), grid.cols(),
                          dem.coordinate_system};
            if (corner) {
                on.x_min = corner->x;
                on.y_min = corner->y;
            }
            return guide_on_grid(*job.guide, on, warnings.about(*job.guide), job.workers);
        };
    std::optional<CellMask> were_pits;
    GridRepairEvents events;
    std::int64_t voids = 0;
    // The census and the pit level are reported before the filling, which may fail.
    events.before_filling = [&](const ElevationCensus &census, const FillingStart &start) {
        census_into(report, census, grid.rows(), grid.cols());
        voids = census.voids;
        report.pit_level = start.pit_level;
        report.method = job.method;
        // The mask is taken while the cells still hold the input's elevations: after the filling
        // nothing in the grid would show where the pits were. Without a preview it stays empty,
        // which is what later tells that no picture is wanted.
        if (job.preview)
            were_pits = pits_of(grid, report.pit_level);
    };
    if (progress) {
        // How many passes are needed is not known beforehand, so no total is given and `left`
        // tells how far the filling is. `voids` was set by before_filling, which therefore has to
        // run before the first pass.
        events.pass_done = [&](std::int64_t pass, std::int64_t left) {
            ProgressStep step;
            step.step = RepairStep::filling;
            step.done = pass;
            step.unit = Counted::passes;
            step.left = left;
            step.voids_left = voids > 0;
            progress(step);
        };
        events.groups_solved = [&](std::int64_t done, std::int64_t groups) {
            ProgressStep step;
            step.step = RepairStep::filling;
            step.done = done;
            // Here the total is known, so the last group gives done == total, and a ProgressPace
            // lets it through as the end of the step.
            step.total = groups;
            step.unit = Counted::groups;
            progress(step);
        };
    }
    GridRepair repaired;
    try {
        repaired = repair_grid(grid, choices, events);
    } catch (const UnsolvableGroup &e) {
        // repair_raster reports a runtime_error in its own words, so the input's name has to be
        // put in front here.
        throw JobError(job.input + ": " + e.what());
    }
    const ElevationCensus &census = repaired.census;
    // The counts are copied before the outcome is looked at, so that a report of a lack of data
    // carries them too.
    report.passes = repaired.filling.passes;
    report.groups = repaired.groups;
    report.filled = repaired.filling.filled;
    report.pits_left = repaired.filling.pits_left;
    report.filling_done = true;
    report.edge_voids_filled = repaired.edge_voids_filled;
    const bool lack_of_data = repaired.filling.outcome == FillOutcome::lack_of_data;
    if (lack_of_data) {
        report.status = RepairStatus::lack_of_data;
        return;
    }
    OutputUnit unit;
    std::unique_ptr<AtomicFile> ascii_file;
    const auto write_output = [&] {
        write(job, grid, dem, pixel_size, census.kept, progress, warnings, unit, ascii_file);
    };
    std::unique_ptr<gdal::PngFile> png;
    std::string picture_error;
    if (!were_pits) {
        write_output();
    } else {
        // The picture is drawn before the output's writing turns the kept voids into nodata values,
        // and encoded while the output is written.
        const Picture picture =
            shaded_relief(grid, *were_pits, report.pit_level, preview_settings(job, dem, pixel_size, grid.rows()));
        run_alongside(
            [&] {
                // An OutputError of the picture is kept as text instead of thrown, so the repaired
                // DEM is still written and published. publish_repair makes a failure of it
                // afterwards.
                try {
                    png = encoded_preview(job, picture, report, warnings);
                } catch (const OutputError &e) {
                    picture_error = e.what();
                }
            },
            write_output);
    }
    // The picture's pointer is null both when none was asked for and when its encoding failed; in
    // the second case picture_error holds the reason.
    publish_repair(unit, png.get(), picture_error, report);
}


MosaicRule rule_of(const RepairJob &job)
{
    MosaicRule rule{job.pits, job.pit_level, job.keep_edge_voids};
    rule.max_distance = job.max_distance;
    rule.max_void = job.max_void;
    return rule;
}

VoidKeeping keeping_of(const RepairJob &job) { return {job.keep_edge_voids, job.max_distance, job.max_void}; }

std::string preview_of(const std::string &output) { return with_extension(output, ".png"); }

// A size of 0 means the input gives none. The input's own size goes before the job's, which serves
// only in its absence; with neither, the job is refused.
double pixel_size_of(const RepairJob &job, double given)
{
    if (given != 0.0)
        return given;
    if (!job.pixel_size)
        throw RefusedJob({Refusal::Kind::no_pixel_size, job.input, job.output, {}, {}, 0});
    return *job.pixel_size;
}

void census_into(RepairReport &report, const ElevationCensus &census, int rows, int cols)
{
    report.census_taken = true;
    report.any_elevation = census.any_elevation;
    report.rows = rows;
    report.cols = cols;
    report.min = census.min;
    report.max = census.max;
    report.count_at_min = census.count_at_min;
    report.voids = census.voids;
    report.kept_voids = census.kept;
    report.at_or_below_zero = census.at_or_below_zero;
}

ElevationCensus report_census(RepairReport &report, const Grid<double> &grid)
{
    const ElevationCensus census = take_elevation_census(grid);
    census_into(report, census, grid.rows(), grid.cols());
    return census;
}

LoadedDem load_dem(const RepairJob &job, const RepairProgress &progress, std::vector<std::string> &warnings)
{
    JobWarnings said(warnings);
    // No size callback is given: load then only notes the number of rows for the progress, and no
    // memory is claimed.
    return load(job, progress, said, {});
}

// The grid is not const because an ASCII output overwrites its kept voids with the nodata value:
// after such a call they are no longer NaN.
void write_dem(const RepairJob &job, Grid<double> &grid, const LoadedDem &dem, double pixel_size, std::int64_t kept,
               const RepairProgress &progress, std::vector<std::string> &warnings, OutputUnit &unit,
               std::unique_ptr<AtomicFile> &ascii_file)
{
    JobWarnings said(warnings);
    write(job, grid, dem, pixel_size, kept, progress, said, unit, ascii_file);
}

gdal::BandSource band_source(const RepairJob &job)
{
    gdal::BandSource band(job.band);
    band.nodata = job.input_nodata;
    band.open_options = job.open_options;
    return band;
}

// Takes over the cells and metadata of `in` by moving them, and brings the elevations to metres
// where the band or the job calls for it.
LoadedDem gdal_dem(const RepairJob &job, gdal::GdalInput in)
{
    LoadedDem dem;
    dem.masked = in.masked;
    dem.metadata = std::move(in.metadata);
    dem.cells = std::move(in.cells);
    dem.pixel_size = in.placement.cell_size;
    // A corner needs both coordinates: one alone is dropped.
    if (in.placement.x_min && in.placement.y_min)
        dem.corner = Corner{*in.placement.x_min, *in.placement.y_min};
    dem.nodata = in.nodata;
    dem.coordinate_system = in.placement.coordinate_system;
    dem.float64 = in.float64;
    // The band's scale and offset make its stored cells values; without them, --in-unit gives
    // the unit of its integers, as for a raw raster.
    double scale = in.scale;
    if (const auto stated = gdal::unit_statement(in.scale, in.offset, in.unit_type)) {
        // Applying both the band's statement and the job's unit would convert the cells twice, so
        // the user has to choose. An input_unit of 0 stands for none given.
        if (job.input_unit != 0)
            throw RefusedJob({Refusal::Kind::unit_given_twice, job.input, job.output, *stated, {}, job.band});
    } else {
        scale = metres_per_unit[job.input_unit];
    }
    // With a scale of 1 and no offset the cells are left alone, and repair_grid finds the nodata
    // cells itself. Otherwise the scaling makes them voids, since their stored value would no
    // longer be recognised after it: with a scale of 0.1 and an offset of 100, a stored 2500
    // becomes 350. dem.nodata keeps the stored value, as a candidate for the output's.
    if (scale != 1.0 || in.offset != 0.0) {
        apply_scale(dem.cells, scale, in.offset, in.nodata);
        dem.nodata_made_voids = true;
    }
    return dem;
}

// The file is only encoded here and takes its place in publish_repair. The text it carries is read
// from the report, so passes and filled must be set beforehand.
std::unique_ptr<gdal::PngFile> encoded_preview(const RepairJob &job, const Picture &picture, const RepairReport &report,
                                               JobWarnings &warnings)
{
    return std::make_unique<gdal::PngFile>(
        preview_of(job.output), picture,
        picture_text(job.input, report), warnings.about(preview_of(job.output)), job.replace);
}

std::vector<std::pair<std::string, std::string>> picture_text(const std::string &input, const RepairReport &report)
{
    // Only the mean method works in passes; for another one the picture says "none", not a count
    // of 0.
    return {{"input", input},
            {"method", method_name(report.method)},
            {"passes", report.method == FillMethod::mean ? std::to_string(report.passes) : std::string("none")},
            {"cells filled", std::to_string(report.filled)}};
}

void publish_repair(OutputUnit &unit, gdal::PngFile *png, std::string picture_error, RepairReport &report)
{
    {
        // The output's files, then its picture, take their places as one unit.
        const EndingSignalsHeld held;
        // The status becomes written only once this has returned: if it throws, the picture is not
        // published either. A failure of the picture after it cannot take the DEM back, so it is
        // only noted.
        unit.publish();
        report.status = RepairStatus::written;
        try {
            if (png != nullptr)
                png->publish();
        } catch (const OutputError &e) {
            picture_error = e.what();
        }
    }
    if (!picture_error.empty()) {
        // The repaired DEM stands; the run still fails for its picture.
        report.status = RepairStatus::failed;
        report.error = picture_error;
    }
}

ReliefSettings preview_settings(const RepairJob &job, const LoadedDem &dem, double pixel_size, int rows)
{
    ReliefSettings settings;
    settings.cell_size = pixel_size;
    settings.exaggeration = job.preview_z;
    settings.longest_side = job.preview_size;
    if (dem.coordinate_system && gdal::is_geographic(*dem.coordinate_system)) {
        // In geographic coordinates the cells are measured in degrees, whose length on the ground
        // depends on the latitude, so that of the grid's middle row is given: a corner at 45 with
        // 2000 rows of 0.001 gives 46.
        settings.geographic = true;
        if (dem.corner)
            settings.latitude = dem.corner->y + rows * pixel_size / 2;
    }
    return settings;
}

std::optional<Corner> output_corner(const RepairJob &job, const LoadedDem &dem, double pixel_size, int rows, int cols)
{
    // The input's own corner goes before the job's. Both may be missing: the result is then empty,
    // and callers must be ready for that.
    const std::optional<Corner> corner = dem.corner ? dem.corner : job.corner;
    // Two finite numbers can still give an infinite edge: a corner at 1e308 and 1000 columns of
    // 1e305 add up to 2e308, beyond what a double holds.
    if (corner && !edges_are_finite(corner->x, corner->y, pixel_size, rows, cols))
        throw JobError(job.input + ": the corner (" + shortest_number(corner->x) + ", " + shortest_number(corner->y) +
                       ") and the pixel size " + shortest_number(pixel_size) +
                       " put the grid's edges beyond the range of numbers");
    return corner;
}

void check_range(const std::string &output, int output_unit, bool any_elevation, Range<double> metres,
                 const std::string &what, CellLimits limits)
{
    // The range is in metres, the limits in the cells' own unit, so the range is converted first.
    // At 10 units to the metre, 3300 m becomes 33000, more than the 32767 of an Int16. A grid
    // without any elevation passes, as its range means nothing.
    const OutputRange out = output_range(metres, limits, output_unit);
    if (!any_elevation || out.fits)
        return;
    throw JobError(output + ": the repaired DEM does not fit " + what + " in " + unit_names[output_unit] +
                   ": its cells are " + whole_number(out.lowest) + " to " + whole_number(out.highest) +
                   ", the raster holds " + whole_number(limits.lowest) + " to " + whole_number(limits.highest));
}

gdal::GdalOutput gdal_output(const RepairJob &job, const LoadedDem &dem, double pixel_size,
                             const std::optional<Corner> &corner)
{
    gdal::GdalOutput out;
    out.path = job.output;
    out.replace = job.replace;
    out.planned = job.gdal_sidecars;
    out.driver = job.output_driver;
    // Without a type from the job, an integer input also gives Float32, since filled cells and
    // scaled ones may have fractions.
    out.type = job.output_type.value_or(dem.float64 ? "Float64" : "Float32");
    out.creation_options = job.creation_options;
    out.placement.cell_size = pixel_size;
    if (corner) {
        out.placement.x_min = corner->x;
        out.placement.y_min = corner->y;
    }
    out.placement.coordinate_system = dem.coordinate_system;
    out.metadata = dem.metadata;
    // Only integer cells are written in the output unit; floating-point ones stay in metres and
    // keep the default factor.
    if (is_integer_type(out.type))
        out.coef = units_per_metre[job.output_unit];
    return out;
}

// Chooses a nodata value that no elevation of the output is written as. The constructor lists
// candidates in order of preference, see marks those that some cell takes, merge joins the marks
// of another check, and decide picks the first one left unmarked. The range of the elevations is
// gathered on the same pass.
OutputCellCheck::OutputCellCheck(const RepairJob &job, const LoadedDem &dem, const gdal::GdalOutput &out,
                                 std::int64_t kept, std::optional<Range<double>> elevations)
    : output_(job.output), output_unit_(job.output_unit), type_(out.type), coef_(out.coef),
      integers_(is_integer_type(out.type)), kept_(kept)
{
    // An output has a nodata value when voids are left in it, when its input had one (its voids
    // may all be filled: the repairs of one survey's tiles still agree), and when the job gives one.
    asked_ = job.output_nodata.has_value();
    tagged_ = kept > 0 || dem.nodata || dem.masked || asked_;
    // Without a nodata value there are no candidates, but see still gathers the range, which
    // decide checks for integer types.
    if (!tagged_)
        return;
    const CellLimits limits = limits_of(out.type);
    // Whether a cell of the output's type can hold the value exactly enough to serve: -9999 suits
    // Int16 but not Byte, 0.5 suits no integer type, and 1e300 is too large for Float32.
    const auto holds = [&](double value) {
        if (std::isnan(value))
            return !integers_;
        return std::isfinite(value) &&
               (!integers_ || (value == std::trunc(value) && value >= limits.lowest && value <= limits.highest)) &&
               (out.type != "Float32" || std::fabs(value) <= std::numeric_limits<float>::max());
    };
    if (asked_) {
        if (!holds(*job.output_nodata))
            throw RefusedJob({Refusal::Kind::nodata_not_held, job.input, output_, shortest_number(*job.output_nodata),
                              out.type, 0});
        // The job's value is the only candidate, so it is either used or refused, never quietly
        // replaced by another.
        candidates_.push_back(*job.output_nodata);
        taken_.assign(1, false);
        return;
    }
    // The input's nodata when the output's cells hold it, else the usual one of the type; never
    // one that an elevation is written as (the input's is a stored value, which its scale, an
    // offset or another unit may make an elevation of the output).
    if (dem.nodata && !std::isnan(*dem.nodata) && holds(*dem.nodata))
        candidates_.push_back(*dem.nodata);
    // These come after the input's value. A signed integer type tries its lowest value, then its
    // highest; a floating-point one tries -9999, then NaN, which equals no elevation and so is
    // always free.
    if (integers_ && (out.type == "UInt16" || out.type == "Byte" || out.type == "UInt32"))
        candidates_.insert(candidates_.end(), {limits.highest, limits.highest});
    else if (integers_)
        candidates_.insert(candidates_.end(), {limits.lowest, limits.highest});
    else
        candidates_.insert(candidates_.end(), {-9999.0, std::numeric_limits<double>::quiet_NaN()});
    taken_.assign(candidates_.size(), false);
    // Without voids left, a float output's nodata value is only a tag: the first candidate, when
    // it lies beyond the cells by more than their whole range (far more than a solve's error).
    if (kept <= 0 && !integers_ && elevations && job.method != FillMethod::biharmonic) {
        // With elevations from 100 to 500 the margin is 401, so a first candidate of -9999 lies
        // below -301 and is accepted without comparing cells, while 0 is not. The biharmonic
        // method is left out because its surface can swing well outside the elevations around it.
        const double first = candidates_.front(), margin = elevations->max - elevations->min + 1.0;
        beyond_ = std::isnan(first) || first < elevations->min - margin || first > elevations->max + margin;
    }
}

// May be called for one grid after another: the range only widens and a mark once set stays.
void OutputCellCheck::see(const Grid<double> &cells)
{
    const bool singles = type_ == "Float32";
    // The cell is compared as it will be written, not in metres: with a factor of 10, an elevation
    // of 12.3 is written as 123 and takes the candidate 123.
    const auto stored = [&](double metres) {
        return integers_ ? to_unit_integer(metres, coef_)
               : singles ? static_cast<double>(static_cast<float>(metres))
                         : metres;
    };
    // A reader compares single-precision cells with the nodata value made single-precision too.
    std::vector<double> read_as(candidates_);
    // For example -9999.9999 becomes -10000 in single precision, so a cell of -10000 would be read
    // as nodata although the doubles differ.
    if (singles)
        for (double &value : read_as)
            value = static_cast<double>(static_cast<float>(value));
    for (int i = 0; i < cells.rows(); i++)
        for (int j = 0; j < cells.cols(); j++) {
            const double v = cells[i][j];
            // A kept void is no elevation: it will take the nodata value itself, so it neither
            // marks a candidate nor widens the range.
            if (std::isnan(v))
                continue;
            if (!any_ || v < min_)
                min_ = v;
            if (!any_ || v > max_)
                max_ = v;
            // Set after both comparisons, so that the first elevation becomes the lowest and the
            // highest at once.
            any_ = true;
            if (!read_as.empty()) {
                const double value = stored(v);
                for (std::size_t k = 0; k < read_as.size(); k++)
                    taken_[k] = taken_[k] || value == read_as[k];
            }
        }
}

// The marks are matched by their place in the list, so both checks must have been made with the
// same candidates. A check that saw no elevation has no range to give, and its min_ and max_ are
// left out.
void OutputCellCheck::merge(const OutputCellCheck &other)
{
    if (other.any_) {
        min_ = any_ ? std::min(min_, other.min_) : other.min_;
        max_ = any_ ? std::max(max_, other.max_) : other.max_;
        any_ = true;
    }
    for (std::size_t k = 0; k < taken_.size(); k++)
        taken_[k] = taken_[k] || other.taken_[k];
}

void OutputCellCheck::decide(gdal::GdalOutput &out) const
{
    // The range is checked first and also when no nodata value is needed, since elevations too
    // large for the cells fail the output either way.
    if (integers_)
        check_range(output_, output_unit_, any_, {min_, max_},
                    (type_ == "Byte" ? "a " : "an ") + type_ + " raster", limits_of(type_));
    if (!tagged_)
        return;
    out.voids_kept = kept_ > 0;
    if (beyond_) {
        out.nodata = candidates_.front();
        return;
    }
    for (std::size_t k = 0; k < candidates_.size(); k++)
        if (!taken_[k]) {
            out.nodata = candidates_[k];
            return;
        }
    // This comes before the question whether voids are left: the job's value is refused even when
    // there are none, because the tag is written all the same and a true elevation would read as a
    // void.
    if (asked_)
        throw RefusedJob({Refusal::Kind::nodata_an_elevation, {}, output_, shortest_number(candidates_.front()), type_, 0});
    // Without voids left, the output needs no nodata value.
    if (kept_ <= 0)
        return;
    // Only an integer type gets here, with voids to mark and each candidate taken; a
    // floating-point output would have found NaN free.
    throw JobError(output_ + ": every value an " + type_ + " cell holds is an elevation of the " +
                   "repaired DEM: none is left as the nodata of the " + std::to_string(kept_) +
                   " voids kept");
}

} // namespace karven
