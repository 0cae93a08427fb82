#include "streamed_repair.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "batch.h"
#include "ending_signals.h"
#include "errors.h"
#include "fill_options.h"
#include "gdal_raster.h"
#include "grid_size.h"
#include "mosaic_tiles.h"
#include "mosaic_tilewise.h"
#include "preview_png.h"
#include "relief.h"

namespace karven::fill {
namespace {

// The raster and its windows, row after row of them.
struct Windows {
    int rows = 0, cols = 0;
    int side = 0;
    int across = 0; // windows in a band
    std::vector<TileWindow> all;

    Windows(int r, int c, int s) : rows(r), cols(c), side(s)
    {
        for (int row = 0; row < rows; row += side)
            for (int col = 0; col < cols; col += side)
                all.push_back({row, col, std::min(side, rows - row), std::min(side, cols - col)});
        across = (cols + side - 1) / side;
    }
    std::size_t bands() const { return all.size() / static_cast<std::size_t>(across); }
};

// GDAL's warnings about the input and the output, from every thread that reads or writes them.
class Warnings {
public:
    explicit Warnings(std::vector<std::string> &lines) : lines_(lines) {}
    gdal::WarningSink about(const std::string &file)
    {
        return [this, file](const std::string &text) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(file + ": warning: " + text);
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::string> &lines_;
};

// The side of the windows: as asked, else one whose band of windows takes at most a quarter of
// the memory there is.
int side_of(const TileJob &job, int cols)
{
    if (job.tile_size)
        return *job.tile_size;
    int side = default_tile_size;
    const std::uint64_t band_bytes_per_row = static_cast<std::uint64_t>(cols) * (sizeof(double) + 1);
    while (side > min_tile_size && band_bytes_per_row * static_cast<std::uint64_t>(side) > memory_for_tiles() / 4)
        side /= 2;
    return side;
}

} // namespace

bool streams(const TileJob &job)
{
    return job.input_format == DemFormat::gdal && job.output_format == DemFormat::gdal && job.method == FillMethod::mean;
}

void repair_streamed(const TileJob &job, const TileProgress &progress, TileReport &report)
{
    Warnings warnings(report.warnings);
    int rows = 0, cols = 0;
    const LoadedDem header = gdal_dem(job, gdal::read_raster_header(job.input, job.band, warnings.about(job.input), rows, cols));
    require_fillable(rows, cols, job.input);
    double pixel_size = header.pixel_size;
    if (pixel_size == 0.0) {
        if (!job.pixel_size)
            throw std::runtime_error(job.input + " gives no pixel size: give one with --pixel-size");
        pixel_size = *job.pixel_size;
    }
    const Windows windows(rows, cols, side_of(job, cols));
    const std::size_t tiles = windows.all.size();
    const MosaicShape shape{rows, cols};
    const MosaicRule rule{job.pits, job.pit_level, job.keep_edge_voids};
    const std::optional<double> nodata = header.nodata_made_voids ? std::nullopt : header.nodata;

    // A window's cells as the whole grid's reading gives them there, every void marked.
    const auto read_window = [&](std::size_t k) {
        const TileWindow &w = windows.all[k];
        LoadedDem dem = gdal_dem(job, gdal::read_raster_window(job.input, job.band, {w.row, w.col, w.rows, w.cols},
                                                               warnings.about(job.input)));
        mark_voids(dem.cells, nodata, false);
        return std::move(dem.cells);
    };

    std::uint64_t largest = 0;
    for (const TileWindow &w : windows.all)
        largest = std::max(largest, bytes_for_window(job, w));
    const unsigned parallel = tiles_at_once(tiles, largest);
    // Where every window fits in memory beside those in flight, each is read once.
    std::vector<Grid<double>> kept(keeps_every_tile(windows.all, largest, parallel) ? tiles : 0);
    std::vector<TileSummary> summaries(tiles);
    for_each_tile(windows.all, parallel, "summarising", progress, [&](std::size_t k, unsigned) {
        Grid<double> cells = read_window(k);
        summaries[k] = summarise_tile(cells, windows.all[k], shape, rule);
        if (!kept.empty())
            kept[k] = std::move(cells);
    });
    if (progress)
        progress("joining the windows");
    const MosaicJoin join = join_tiles(summaries, shape, rule, [&](std::size_t k, double pit_level, double input_min) {
        Grid<double> cells = read_window(k);
        return repair_inner(cells, windows.all[k], shape, rule, pit_level, input_min,
                            std::numeric_limits<std::int64_t>::max());
    });

    census_into(report, join.census, rows, cols);
    report.filling_done = true;
    report.method = FillMethod::mean;
    report.pit_level = join.start.pit_level;
    report.passes = join.passes;

    // A window finished: as its summary left it, when kept, else read again.
    std::vector<TileFinish> finishes(tiles);
    std::vector<char> finished(tiles, 0); // a window's flag apart from its neighbours', for the threads
    const auto finish = [&](std::size_t k, CellMask *were_pits) {
        Grid<double> cells = kept.empty() || kept[k].empty() ? read_window(k) : std::move(kept[k]);
        if (finished[k])
            return cells;
        try {
            finishes[k] = finish_tile(cells, summaries[k], shape, rule, join, join.tiles[k], were_pits);
        } catch (const std::invalid_argument &) {
            throw std::runtime_error(job.input + ": changed while it was repaired");
        }
        return cells;
    };

    const auto add_up = [&] {
        for (std::size_t k = 0; k < tiles; k++) {
            report.filled += finishes[k].pits_before - finishes[k].pits_left;
            report.pits_left += finishes[k].pits_left;
            report.edge_voids_filled += join.tiles[k].edge_voids_filled;
        }
    };
    if (join.lack_of_data) {
        // Nothing is written; the report counts the cells the passes filled before they stopped.
        for_each_tile(windows.all, parallel, "counting", progress, [&](std::size_t k, unsigned) { finish(k, nullptr); });
        add_up();
        report.status = TileStatus::lack_of_data;
        return;
    }

    const std::optional<Corner> corner = output_corner(job, header, pixel_size, rows, cols);
    gdal::GdalOutput out = gdal_output(job, header, pixel_size, corner);
    OutputCellCheck check(job, header, out, join.census.kept);
    if (check.needed()) {
        // Integers must hold every repaired elevation, and the kept voids need a nodata value no
        // elevation takes: known only once every window is finished.
        std::vector<OutputCellCheck> seen(tiles, check);
        for_each_tile(windows.all, parallel, "checking the output's cells", progress, [&](std::size_t k, unsigned) {
            Grid<double> cells = finish(k, nullptr);
            seen[k].see(cells);
            if (!kept.empty()) {
                kept[k] = std::move(cells);
                finished[k] = 1;
            }
        });
        for (const OutputCellCheck &part : seen)
            check.merge(part);
        // Counted now: an output that cannot hold the cells still reports what the passes filled.
        add_up();
    }
    check.decide(out);

    if (progress)
        progress("writing");
    OutputUnit unit;
    gdal::RasterWriter writer(out, rows, cols, warnings.about(job.output));
    std::optional<BlockSums> picture;
    if (job.preview)
        picture.emplace(rows, cols, job.preview_size);
    std::vector<double> row(static_cast<std::size_t>(cols));
    std::optional<Grid<double>> picture_row;
    std::optional<CellMask> picture_pits;
    if (job.preview) {
        picture_row.emplace(1, cols);
        picture_pits.emplace(1, cols);
    }
    for (std::size_t band = 0; band < windows.bands(); band++) {
        const std::size_t first = band * static_cast<std::size_t>(windows.across);
        const std::vector<TileWindow> in_band(windows.all.begin() + static_cast<std::ptrdiff_t>(first),
                                              windows.all.begin() + static_cast<std::ptrdiff_t>(first) + windows.across);
        std::vector<Grid<double>> cells(in_band.size());
        std::vector<std::optional<CellMask>> were_pits(in_band.size());
        for_each_tile(in_band, std::min<unsigned>(parallel, static_cast<unsigned>(in_band.size())), "writing", {},
                      [&](std::size_t t, unsigned) {
                          if (job.preview)
                              were_pits[t].emplace(in_band[t].rows, in_band[t].cols);
                          // A window finished for the check was not drawn: it is finished again.
                          if (job.preview && finished[first + t]) {
                              kept[first + t] = Grid<double>();
                              finished[first + t] = 0;
                          }
                          cells[t] = finish(first + t, were_pits[t] ? &*were_pits[t] : nullptr);
                          if (!kept.empty())
                              kept[first + t] = Grid<double>();
                      });
        const int band_row = in_band.front().row;
        for (int i = 0; i < in_band.front().rows; i++) {
            for (std::size_t t = 0; t < in_band.size(); t++) {
                std::copy_n(cells[t][i], in_band[t].cols, row.data() + in_band[t].col);
                if (picture)
                    for (int j = 0; j < in_band[t].cols; j++)
                        if ((*were_pits[t])(i, j))
                            picture_pits->set(0, in_band[t].col + j);
            }
            writer.write_row(row.data());
            if (picture) {
                // Row after row, as the whole grid's picture takes its cells.
                std::copy(row.begin(), row.end(), (*picture_row)[0]);
                picture->add(*picture_row, *picture_pits, join.start.pit_level, band_row + i, 0);
                picture_pits.emplace(1, cols);
            }
        }
        if (progress)
            progress("writing: line " + std::to_string(band_row + in_band.front().rows) + " of " + std::to_string(rows));
    }
    writer.finish(&unit);

    if (!check.needed())
        add_up();
    std::unique_ptr<gdal::PngFile> png;
    std::string picture_error;
    try {
        if (picture)
            png = std::make_unique<gdal::PngFile>(
                preview_of(job.output), shaded_relief(*picture, preview_settings(job, header, pixel_size, rows)),
                std::vector<std::pair<std::string, std::string>>{{"input", job.input},
                                                                 {"method", method_name(report.method)},
                                                                 {"passes", std::to_string(report.passes)},
                                                                 {"cells filled", std::to_string(report.filled)}},
                warnings.about(preview_of(job.output)), job.replace);
    } catch (const OutputError &e) {
        picture_error = e.what();
    }
    {
        // The output's files, then its picture, take their places as one unit; a picture that
        // cannot leaves the repaired DEM standing, and the run fails for it.
        const EndingSignalsHeld held;
        unit.publish();
        report.status = TileStatus::written;
        try {
            if (png)
                png->publish();
        } catch (const OutputError &e) {
            picture_error = e.what();
        }
    }
    if (!picture_error.empty()) {
        report.status = TileStatus::failed;
        report.error = picture_error;
    }
}

} // namespace karven::fill
