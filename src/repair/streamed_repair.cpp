#include "streamed_repair.h"

#include <atomic>
#include <limits>
#include <stdexcept>

#include "memory_budget.h"
#include "ending_signals.h"
#include "errors.h"
#include "gdal_raster.h"
#include "grid_size.h"
#include "mosaic_filler.h"
#include "mosaic_tiles.h"
#include "mosaic_tilewise.h"
#include "parallel.h"
#include "preview_png.h"
#include "relief.h"

namespace karven::fill {
namespace {

// The raster's windows, row after row of them.
struct Windows {
    int across = 0; // windows in a band
    std::vector<TileWindow> all;

    Windows(int rows, int cols, int side)
    {
        for (int row = 0; row < rows; row += side)
            for (int col = 0; col < cols; col += side)
                all.push_back({row, col, std::min(side, rows - row), std::min(side, cols - col)});
        across = (cols + side - 1) / side;
    }
    std::size_t bands() const { return all.size() / static_cast<std::size_t>(across); }
    std::vector<TileWindow> band(std::size_t b) const
    {
        const auto first = all.begin() + static_cast<std::ptrdiff_t>(b * static_cast<std::size_t>(across));
        return {first, first + across};
    }
};

// The side of the windows: as asked, else one whose two bands of windows (the one written and the
// next, finished meanwhile) take at most half the memory there is.
int side_of(const RepairJob &job, int cols)
{
    if (job.window_size)
        return *job.window_size;
    int side = default_window_size;
    const std::uint64_t band_bytes_per_row = static_cast<std::uint64_t>(cols) * (sizeof(double) + 1);
    while (side > min_window_size && band_bytes_per_row * static_cast<std::uint64_t>(side) > memory_for_jobs() / 4)
        side /= 2;
    return side;
}

// The rows of a grid that can be filled (else require_fillable throws).
int fillable_rows(int rows, int cols, const std::string &name)
{
    require_fillable(rows, cols, name);
    return rows;
}

// A band of windows finished, with the cells that were pits before (for the picture).
struct Band {
    std::vector<TileWindow> windows;
    std::vector<Grid<double>> cells;
    std::vector<std::optional<CellMask>> were_pits;
};

class WindowedRepair {
public:
    WindowedRepair(const RepairJob &job, const RepairProgress &progress, RepairReport &report);
    // A batch's share of memory for two bands of windows.
    std::shared_ptr<void> claim_memory(const MemoryClaim &claim) const
    {
        return claim(job_, std::min(rows_, 2 * side_), cols_);
    }
    void run();

private:
    Grid<double> read(std::size_t k);
    Grid<double> finished(std::size_t k, CellMask *were_pits);
    void summarise_and_join();
    void add_up();
    void finish_every_window();
    void count_filled();
    gdal::GdalOutput decided_output();
    Band finished_band(std::size_t b);
    void write(Band &band, gdal::RasterWriter &writer);
    void publish(OutputUnit &unit);

    const RepairJob &job_;
    const RepairProgress &progress_;
    RepairReport &report_;
    JobWarnings warnings_{report_.warnings, JobWarnings::each_once};
    int rows_ = 0, cols_ = 0;
    LoadedDem header_; // the raster's placement, nodata and type, without its cells
    double pixel_size_ = 0.0;
    int side_ = 0;
    Windows windows_;
    MosaicShape shape_;
    MosaicFiller filler_;
    unsigned parallel_ = 1;
    std::vector<Grid<double>> kept_; // every window as its summary left it, where memory holds them
    std::vector<char> finished_;     // the kept windows already finished (a flag a window, for the threads)
    std::vector<TileSummary> summaries_;
    bool summarised_ = false; // every window: its later reads are checked against its summary
    std::vector<TileFinish> finishes_;
    std::vector<char> counted_; // the windows whose finish is in finishes_
    FilledJoin filled_; // the join, with a solved fill's counts
    MosaicJoin &join_ = filled_.join;
    // A solved fill's: each window's groups and cells left at the input minimum.
    std::vector<std::int64_t> groups_, at_min_;
    std::optional<BlockSums> picture_;
};

WindowedRepair::WindowedRepair(const RepairJob &job, const RepairProgress &progress, RepairReport &report)
    : job_(job), progress_(progress), report_(report),
      header_(gdal_dem(job, gdal::read_raster_header(job.input, band_source(job), warnings_.about(job.input), rows_, cols_))),
      side_(side_of(job, cols_)), windows_(fillable_rows(rows_, cols_, job.input), cols_, side_), shape_{rows_, cols_},
      filler_(job)
{
    pixel_size_ = pixel_size_of(job, header_.pixel_size);
    std::uint64_t largest = 0;
    for (const TileWindow &w : windows_.all)
        largest = std::max(largest, bytes_for_window(job, w));
    parallel_ = windows_at_once(windows_.all.size(), largest);
    // Where every window fits in memory beside those in flight, each is read once.
    if (keeps_every_window(windows_.all, largest, parallel_))
        kept_.resize(windows_.all.size());
    finished_.assign(windows_.all.size(), 0);
    summaries_.resize(windows_.all.size());
    finishes_.resize(windows_.all.size());
    counted_.assign(windows_.all.size(), 0);
    groups_.assign(windows_.all.size(), 0);
    at_min_.assign(windows_.all.size(), 0);
}

// A window's cells as the whole grid's reading gives them there, every void marked; read again
// once summarised, they must be the cells the summary found.
Grid<double> WindowedRepair::read(std::size_t k)
{
    const TileWindow &w = windows_.all[k];
    LoadedDem dem = gdal_dem(job_, gdal::read_raster_window(job_.input, band_source(job_), {w.row, w.col, w.rows, w.cols},
                                                            warnings_.about(job_.input)));
    mark_voids(dem.cells, header_.nodata_made_voids ? std::nullopt : header_.nodata, false);
    if (summarised_ && fingerprint_of(dem.cells) != summaries_[k].fingerprint)
        throw std::runtime_error(job_.input + ": changed while it was repaired");
    return std::move(dem.cells);
}

// A window finished: as its summary left it, when kept, else read again.
Grid<double> WindowedRepair::finished(std::size_t k, CellMask *were_pits)
{
    Grid<double> cells = kept_.empty() || kept_[k].empty() ? read(k) : std::move(kept_[k]);
    if (finished_[k] && were_pits == nullptr)
        return cells;
    if (finished_[k]) // finished for the output's check, not drawn: from its file again
        cells = read(k);
    try {
        const FilledTile f = filler_.finish(cells, summaries_[k], shape_, join_, join_.tiles[k], workers_here(), were_pits);
        finishes_[k] = f.finish;
        groups_[k] = f.groups;
        at_min_[k] = f.at_input_min;
        counted_[k] = 1;
    } catch (const InputChanged &) {
        throw std::runtime_error(job_.input + ": changed while it was repaired");
    } catch (const UnsolvableGroup &e) {
        throw std::runtime_error(job_.input + ": " + e.what());
    }
    return cells;
}

void WindowedRepair::summarise_and_join()
{
    // The join holds every cell of the groups at the windows' edges: a void margin of a large part
    // of the raster is refused as soon as the windows read tell it, rather than run out of memory.
    const std::uint64_t available = memory_for_jobs();
    std::atomic<std::uint64_t> handed{0};
    for_each_window(windows_.all, parallel_, RepairStep::summarising, progress_, [&](std::size_t k, unsigned) {
        Grid<double> cells = read(k);
        summaries_[k] = summarise_tile(cells, windows_.all[k], shape_, filler_.rule());
        const std::uint64_t joined = handed += summaries_[k].handed.size();
        // A solved fill's join solves its groups too: the memory of their solve is counted.
        const std::uint64_t needed = joined * bytes_per_joined_cell + filler_.solve_bytes(joined);
        if (needed > available)
            throw RefusedJob({Refusal::Kind::windows_join_too_large, job_.input, job_.output,
                              job_.input + ": more than " + std::to_string(joined) +
                                  " cells of its voids and pits reach the edges of its windows, which their join "
                                  "would hold in more than " + mebibytes(needed) + ", and " + mebibytes(available) +
                                  " are available",
                              {}, 0});
        if (!kept_.empty())
            kept_[k] = std::move(cells);
    }, Counted::windows);
    summarised_ = true;
    if (progress_)
        progress_(whole_step(RepairStep::joining_windows));
    ElevationCensus census;
    try {
        filled_ = filler_.join(summaries_, shape_, [&](std::size_t k, double pit_level, double input_min) {
            Grid<double> cells = read(k);
            return repair_inner(cells, windows_.all[k], shape_, filler_.rule(), pit_level, input_min,
                                std::numeric_limits<std::int64_t>::max());
        }, census);
    } catch (const TooManyCells &e) {
        throw std::runtime_error(job_.input + ": the join of its windows: " + e.what()); // too many cells at the edges
    } catch (const UnsolvableGroup &e) {
        // The census is reported, as the whole grid's run reports it, for a group it cannot solve.
        census_into(report_, census, rows_, cols_);
        throw std::runtime_error(job_.input + ": " + e.what());
    }
    census_into(report_, join_.census, rows_, cols_);
    filler_.filling_into(report_, join_);
}

void WindowedRepair::add_up()
{
    report_.filled = report_.pits_left = report_.edge_voids_filled = 0;
    report_.groups = filled_.groups;
    for (std::size_t k = 0; k < windows_.all.size(); k++) {
        report_.filled += finishes_[k].pits_before - finishes_[k].pits_left;
        report_.pits_left += finishes_[k].pits_left;
        report_.edge_voids_filled += join_.tiles[k].edge_voids_filled;
        report_.groups += groups_[k];
    }
}

// Every window not finished yet, finished; kept so where memory holds them.
void WindowedRepair::finish_every_window()
{
    for_each_window(windows_.all, parallel_, RepairStep::counting, progress_, [&](std::size_t k, unsigned) {
        if (counted_[k])
            return;
        Grid<double> cells = finished(k, nullptr);
        if (!kept_.empty()) {
            kept_[k] = std::move(cells);
            finished_[k] = 1;
        }
    }, Counted::windows);
}

// The report's counts, from the windows finished so far and the others finished now.
void WindowedRepair::count_filled()
{
    finish_every_window();
    add_up();
}

gdal::GdalOutput WindowedRepair::decided_output()
{
    gdal::GdalOutput out = gdal_output(job_, header_, pixel_size_, output_corner(job_, header_, pixel_size_, rows_, cols_));
    // The census is the input's: its elevations bound those of the output.
    OutputCellCheck check(job_, header_, out, join_.census.kept,
                          join_.census.any_elevation ? std::optional(Range<double>{join_.census.min, join_.census.max})
                                                     : std::nullopt);
    if (check.needed()) {
        // Integers must hold every repaired elevation, and the kept voids need a nodata value no
        // elevation takes: known only once every window is finished.
        std::vector<OutputCellCheck> seen(windows_.all.size(), check);
        for_each_window(windows_.all, parallel_, RepairStep::checking_cells, progress_, [&](std::size_t k, unsigned) {
            Grid<double> cells = finished(k, nullptr);
            seen[k].see(cells);
            if (!kept_.empty()) {
                kept_[k] = std::move(cells);
                finished_[k] = 1;
            }
        }, Counted::windows);
        for (const OutputCellCheck &part : seen)
            check.merge(part);
        // Counted now: an output that cannot hold the cells still reports what the passes filled.
        add_up();
    }
    check.decide(out);
    return out;
}

Band WindowedRepair::finished_band(std::size_t b)
{
    Band band{windows_.band(b), {}, {}};
    band.cells.resize(band.windows.size());
    band.were_pits.resize(band.windows.size());
    const std::size_t first = b * static_cast<std::size_t>(windows_.across);
    for_each_window(band.windows, std::min<unsigned>(parallel_, static_cast<unsigned>(band.windows.size())),
                  RepairStep::writing, {}, [&](std::size_t t, unsigned) {
                      if (picture_)
                          band.were_pits[t].emplace(band.windows[t].rows, band.windows[t].cols);
                      band.cells[t] = finished(first + t, band.were_pits[t] ? &*band.were_pits[t] : nullptr);
                  });
    return band;
}

// The band's rows, in order, into the output and into the picture (row after row, as the whole
// grid's picture takes its cells).
void WindowedRepair::write(Band &band, gdal::RasterWriter &writer)
{
    // One row of the raster, as the picture takes it too.
    Grid<double> row_cells(1, cols_);
    double *row = row_cells[0];
    const TileWindow &first = band.windows.front();
    for (int i = 0; i < first.rows; i++) {
        std::optional<CellMask> were_pits;
        if (picture_)
            were_pits.emplace(1, cols_);
        for (std::size_t t = 0; t < band.windows.size(); t++) {
            const TileWindow &w = band.windows[t];
            std::copy_n(band.cells[t][i], w.cols, row + w.col);
            if (picture_)
                for (int j = 0; j < w.cols; j++)
                    if ((*band.were_pits[t])(i, j))
                        were_pits->set(0, w.col + j);
        }
        writer.write_row(row);
        if (picture_)
            picture_->add(row_cells, *were_pits, join_.start.pit_level, first.row + i, 0);
    }
    if (progress_)
        progress_(lines_step(RepairStep::writing, first.row + first.rows, rows_));
    band = Band{};
}

void WindowedRepair::publish(OutputUnit &unit)
{
    std::unique_ptr<gdal::PngFile> png;
    std::string picture_error;
    try {
        if (picture_)
            png = encoded_preview(
                job_, shaded_relief(*picture_, preview_settings(job_, header_, pixel_size_, rows_)), report_, warnings_);
    } catch (const OutputError &e) {
        picture_error = e.what();
    }
    publish_repair(unit, png.get(), picture_error, report_);
}

void WindowedRepair::run()
{
    summarise_and_join();
    if (!filler_.passes()) {
        // A group deep in a window with nothing to draw from shows only once it is solved.
        count_filled();
        std::int64_t at_min = 0;
        for (const std::int64_t n : at_min_)
            at_min += n;
        join_.lack_of_data = filler_.lacks_data(filled_, at_min);
    }
    if (join_.lack_of_data) {
        // Nothing is written; the report counts the cells the passes filled before they stopped.
        count_filled();
        report_.status = RepairStatus::lack_of_data;
        return;
    }
    const gdal::GdalOutput out = decided_output();
    if (progress_)
        progress_(whole_step(RepairStep::writing));
    if (job_.preview)
        picture_.emplace(rows_, cols_, job_.preview_size);
    OutputUnit unit;
    try {
        // Made, written and finished on this thread; the next band is finished on others meanwhile.
        gdal::RasterWriter writer(out, rows_, cols_, warnings_.about(job_.output));
        Band next = finished_band(0);
        for (std::size_t b = 0; b < windows_.bands(); b++) {
            Band current = std::move(next);
            run_alongside(
                [&] {
                    if (b + 1 < windows_.bands())
                        next = finished_band(b + 1);
                },
                [&] { write(current, writer); });
        }
        writer.finish(&unit);
    } catch (const OutputError &) {
        // An output that cannot be made or written still reports what the passes filled.
        count_filled();
        throw;
    }
    add_up();
    publish(unit);
}

} // namespace

bool streams(const RepairJob &job)
{
    // A guided fill is made of the whole grid alone.
    return job.input_format == DemFormat::gdal && job.output_format == DemFormat::gdal && !job.guide;
}

void repair_streamed(const RepairJob &job, const RepairProgress &progress, RepairReport &report, const MemoryClaim &claim)
{
    WindowedRepair repair(job, progress, report);
    // Held until the repair is done.
    const std::shared_ptr<void> memory = claim ? repair.claim_memory(claim) : nullptr;
    repair.run();
}

} // namespace karven::fill
