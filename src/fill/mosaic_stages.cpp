/*
 * Runs the repair of a mosaic as separate stages that hand their results on through a work folder.
 * The plan stage writes the plan, a tile stage summarises one tile, the join stage decides from
 * the summaries what crosses tile edges, and a finish stage writes one tile's output from the
 * join. Whichever finish finds every tile recorded also makes the end: the VRT, the picture and
 * the report. A tile's input is read again after its summary, so its fingerprint ties the stages
 * together, and an input that changed stops the run. The checks on grid and join memory, the tile
 * loading and the picture writing are also used by the repair that runs in one process.
 */
#include "mosaic_stages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>

#include "batch.h"
#include "ending_signals.h"
#include "errors.h"
#include "fill_run.h"
#include "gdal_raster.h"
#include "grid_size.h"
#include "json_report.h"
#include "mosaic_gdal.h"
#include "mosaic_repair.h"
#include "parallel.h"
#include "preview_png.h"
#include "run_output.h"
#include "input_file.h"
#include "temporary_claim.h"
#include "temporary_files.h"
#include "usage_error.h"
#include "voids.h"

namespace karven::fill {
namespace {

MosaicShape shape_of(const WorkPlan &plan) { return {plan.mosaic.rows, plan.mosaic.cols}; }


MosaicRule rule_of(const WorkPlan &plan) { return rule_of(plan.mosaic.tiles.jobs.front()); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall clock time, because the start is kept in the plan and compared by a later process; a steady
// clock's readings mean nothing outside the run of the machine that gave them.
double now_since_epoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The join was worked out from the old summary, so the message asks for both the tile stage and
// the join again, not the tile stage alone.
std::string changed_since_summary(const WorkFolder &work, const WorkPlan &plan, std::size_t tile)
{
    return plan.mosaic.tiles.jobs[tile].input + ": changed since its tile was summarised: run karven-fill --work " +
           work.path() + " --stage tile " + std::to_string(tile) + " again, then the join";
}

// A tile read again, the cells its summary found; else the message names it and the stage to run.
LoadedDem load_summarised_tile(const WorkFolder &work, const WorkPlan &plan, std::size_t tile,
                               const TileSummary &summary, unsigned workers, std::vector<std::string> &warnings)
{
    LoadedDem dem = load_tile(plan.mosaic, tile, workers, warnings);
    // The join's decisions hold only for the cells that were summarised. Applied to other cells
    // they would fill or keep the wrong ones, so a different fingerprint ends the stage.
    if (fingerprint_of(dem.cells) != summary.fingerprint)
        throw std::runtime_error(changed_since_summary(work, plan, tile));
    return dem;
}

// Sets what the join decided for the whole mosaic, the same for each tile's report and the
// mosaic's own. The method is always mean here; the other methods are solved in repair_mosaic
// without these stages.
void filling_into(TileReport &r, const MosaicJoin &join)
{
    r.filling_done = true;
    r.method = FillMethod::mean;
    r.pit_level = join.start.pit_level;
    r.passes = join.passes;
}

// The mosaic's line: the join's census and passes, the cells filled within the tiles and outside them.
TileReport mosaic_report(const WorkPlan &plan, const MosaicJoin &join, const std::vector<TileReport> &tiles)
{
    TileReport m;
    census_into(m, join.census, plan.mosaic.rows, plan.mosaic.cols);
    filling_into(m, join);
    m.filled = join.uncovered_filled;
    // Of the cells no tile covers, those neither kept as voids nor filled are pits still left: 100
    // uncovered, 60 kept and 30 filled leave 10. The tiles' own counts are added below.
    m.pits_left = join.uncovered - join.uncovered_kept - join.uncovered_filled;
    m.edge_voids_filled = join.uncovered_edge_voids_filled;
    for (const TileReport &t : tiles) {
        m.filled += t.filled;
        m.pits_left += t.pits_left;
        m.edge_voids_filled += t.edge_voids_filled;
    }
    m.status = join.lack_of_data ? TileStatus::lack_of_data : TileStatus::written;
    return m;
}

// A file that goes only where nothing stands may find, when its stage runs alone, its own bytes
// there from a run of the stage cut short.
Replace replace_of(Replace planned, bool alone) { return planned == Replace::no && alone ? Replace::same : planned; }

// The end of the mosaic as it is first made: its line, and the report's text when the plan has one.
MosaicEnd made_end(const WorkPlan &plan, const MosaicJoin &join, const std::vector<TileReport> &tiles,
                   const std::vector<std::string> &warnings)
{
    MosaicEnd end{mosaic_report(plan, join, tiles), ""};
    end.report.warnings = warnings;
    // Counts from the making of the plan to this end, waits between the stages included. The wall
    // clock may have been set back meanwhile, so a negative span is reported as 0.
    end.report.seconds = std::max(0.0, now_since_epoch() - plan.started);
    if (plan.mosaic.report) {
        // One line for each tile in the plan's order, then the mosaic's. The text is stored with
        // the end, so writing the report again does not depend on anything measured anew.
        for (std::size_t k = 0; k < tiles.size(); k++)
            end.text += report_line(plan.mosaic.tiles.jobs[k], tiles[k]);
        end.text += report_line(mosaic_job(plan.mosaic), end.report);
    }
    return end;
}

// An exclusive lock on a file of the work folder, held while it lives.
class FolderLock {
public:
    // Creates the file if need be and waits until no other process holds its lock. The file is
    // only a handle for the lock: nothing is written to it, and it stays after the lock is gone.
    explicit FolderLock(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw WorkError(path + ": cannot be opened: " + std::strerror(errno));
        // A signal may interrupt the wait without any fault of the lock, so EINTR tries again; any
        // other error gives up.
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                // Saved before the close, which may set errno itself and so spoil the message.
                const int error = errno;
                ::close(fd_);
                throw WorkError(path + ": cannot be locked: " + std::strerror(error));
            }
    }
    // Closing the descriptor releases the lock, also when an exception leaves the scope. The
    // kernel does the same for a process that is killed, so no stale lock can block a later stage.
    ~FolderLock() { ::close(fd_); }
    // A copy would close the same descriptor twice, and the first close would drop the lock under
    // the other holder.
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_ = -1;
};

// Stored in the plan so that a later stage can enter the same folder, where the plan's relative
// paths still lead to the same files.
std::string current_folder()
{
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec)
        throw std::runtime_error("the current folder cannot be named: " + ec.message());
    return here.string();
}

} // namespace

// Reads tile k and marks its voids, as the summary and the finish both need it. Both go through
// here, so an unchanged input gives the same cells and the same fingerprint each time.
LoadedDem load_tile(const MosaicPlan &plan, std::size_t k, unsigned workers, std::vector<std::string> &warnings)
{
    TileJob job = plan.tiles.jobs[k];
    job.workers = workers;
    LoadedDem dem = load_dem(job, {}, warnings);
    const TileWindow &w = plan.windows[k];
    // The window was laid out from the tile's size at planning. A tile of another size would no
    // longer fit its place in the grid, so it is refused before its cells are used.
    if (dem.cells.rows() != w.rows || dem.cells.cols() != w.cols)
        throw std::runtime_error(job.input + ": changed while the mosaic was repaired");
    // The nodata value is passed on only where the load has not already turned its cells into
    // voids.
    mark_voids(dem.cells, dem.nodata_made_voids ? std::nullopt : dem.nodata, false);
    return dem;
}

// Refuses a work folder that this plan may not use, and writes nothing itself. A path where
// nothing stands passes; an existing one must be a folder, and a plan in it must have this plan's
// identity unless overwrite is given. The plan must name a work folder, since its path is read
// without a test.
void check_work_folder(const MosaicPlan &plan, bool overwrite)
{
    const std::string &path = *plan.work;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    if (status.type() != std::filesystem::file_type::directory)
        refuse("--work '" + path + "' is not a folder");
    const WorkFolder work(path);
    std::optional<WorkPlan> there;
    try {
        there = work.find_plan();
    } catch (const std::runtime_error &e) {
        // A plan that cannot be read cannot be compared either, so only overwrite lets the run go
        // on.
        if (!overwrite)
            refuse(std::string("--work: ") + e.what() + "; give --overwrite to make a new plan");
        return;
    }
    if (there && !overwrite && WorkFolder::identity(*there) != WorkFolder::identity({plan, current_folder(), 0.0}))
        refuse("--work '" + path + "' holds the plan of another mosaic: give --overwrite to replace it, or "
               "another folder");
}

TemporaryWork::TemporaryWork(const MosaicPlan &plan)
{
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(plan.vrt).parent_path(), ec);
    const std::filesystem::path normal = dir.lexically_normal();
    const std::filesystem::path beside = normal.parent_path();
    // An output of /data/out/mosaic.vrt gives /data/out.work. A folder given as "." from /data/out
    // normalises to /data/out/ with an empty last name, so the name is taken from its parent and
    // the result is /data/out/out.work.
    const std::filesystem::path named = normal.filename().empty() ? normal.parent_path() : normal;
    // Named after DIR and locked while the run lives: one that a run killed outright left is taken
    // away by the next run to the same DIR.
    const std::string target = (beside / (named.filename().string() + ".work")).string();
    remove_abandoned_temporaries({target});
    // Held from before the folder is created until it is registered; a run ended between the two
    // would leave a folder that nobody knows to remove.
    const EndingSignalsHeld held;
    try {
        lock_fd_ = create_temporary_folder(target, path_);
    } catch (const OutputError &e) {
        // The error's own text starts with the target's path. That start is cut off, so the
        // message names the place once and keeps the reason.
        const std::string said = e.what(), told = "cannot create " + target + ": ";
        throw std::runtime_error("cannot make a work folder in " + beside.string() + ": " +
                                 (said.starts_with(told) ? said.substr(told.size()) : said));
    }
    register_temporary(path_);
}

// The lock is given up last: were it released before the removal, another run to the same place
// could take the folder for an abandoned one and remove it at the same time. A failed removal is
// ignored, as a destructor has nobody to tell.
TemporaryWork::~TemporaryWork()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    unregister_temporary(path_);
    ::close(lock_fd_);
}

// Gives the plan the later stages are to follow. It clears the folder of a different plan without
// asking, so the refusal in check_work_folder has to come first.
WorkPlan write_work_plan(const WorkFolder &work, const MosaicPlan &mosaic)
{
    WorkPlan plan{mosaic, current_folder(), now_since_epoch()};
    std::optional<WorkPlan> there;
    try {
        there = work.find_plan();
    } catch (const WorkError &) {
        there = WorkPlan{}; // damaged: another plan's
    }
    if (there && WorkFolder::identity(*there) == WorkFolder::identity(plan)) {
        // The plan already there is kept with its start time, so that stages already run for it
        // still count. Only the work folder's path is taken from this run.
        there->mosaic.work = mosaic.work;
        return std::move(*there);
    }
    // The other plan's files go before the new plan is written, so its summaries and finishes
    // cannot stand beside a plan they were not made for.
    if (there)
        work.clear();
    work.write_plan(plan);
    plan.identity = WorkFolder::identity(plan);
    return plan;
}

namespace {

// The cells of the grid outside all tiles: a grid of 100 by 100 with three tiles of 50 by 50 has
// 10000 - 7500 = 2500. This counts on tiles that lie within the grid and do not overlap, as the
// plan checks; otherwise the unsigned subtraction would wrap.
std::uint64_t uncovered_cells(const MosaicPlan &plan)
{
    std::uint64_t covered = 0;
    for (const TileWindow &w : plan.windows)
        covered += static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols);
    return static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols) - covered;
}

} // namespace

// Tests the whole grid before any tile is read. The limit on uncovered cells holds for any
// machine, while the memory test is about this one and can be left out.
void check_mosaic_grid(const MosaicPlan &plan, bool against_memory)
{
    require_fillable(plan.rows, plan.cols, "the mosaic");
    const std::uint64_t uncovered = uncovered_cells(plan);
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    if (uncovered > most)
        throw std::runtime_error("the mosaic of " + std::to_string(plan.rows) + " lines and " + std::to_string(plan.cols) +
                                 " columns has " + std::to_string(uncovered) + " cells that no tile covers: its join "
                                 "holds at most " + std::to_string(most));
    // Without the memory test, what is available is set equal to what is needed, so the comparison
    // below cannot fail.
    const std::uint64_t needed = uncovered * bytes_per_joined_cell, available = against_memory ? memory_for_tiles() : needed;
    if (needed > available)
        throw std::runtime_error("the mosaic of " + std::to_string(plan.rows) + " lines and " + std::to_string(plan.cols) +
                                 " columns needs " + mebibytes(needed) + " in memory for the " + std::to_string(uncovered) +
                                 " cells that no tile covers, and " + mebibytes(available) + " are available");
}

// Called with the running total while summaries come in, so a join too large for memory is stopped
// early. The total may not yet be final, which is why the message says "more than".
void check_join_memory(const MosaicPlan &plan, std::uint64_t handed, std::uint64_t solve_bytes)
{
    const std::uint64_t needed = (handed + uncovered_cells(plan)) * bytes_per_joined_cell + solve_bytes;
    const std::uint64_t available = memory_for_tiles();
    if (needed > available)
        throw std::runtime_error("the mosaic: more than " + std::to_string(handed) +
                                 " cells of its voids and pits reach the edges of its tiles, which their join would "
                                 "hold in more than " + mebibytes(needed) + ", and " + mebibytes(available) +
                                 " are available: cut its void margin away");
}

// Summarises one tile, writes the summary and returns how many cells it hands to the join. A
// caller that gives `kept` gets the loaded tile as well and can spare the finish a second read.
std::size_t summarise_stage(const WorkFolder &work, const WorkPlan &plan, std::size_t tile, unsigned workers,
                            std::vector<std::string> &warnings, LoadedDem *kept)
{
    LoadedDem dem = load_tile(plan.mosaic, tile, workers, warnings);
    const TileSummary summary = summarise_tile(dem.cells, plan.mosaic.windows[tile], shape_of(plan), rule_of(plan));
    work.write_summary(plan, tile, summary);
    if (kept != nullptr)
        *kept = std::move(dem);
    return summary.handed.size();
}

MosaicJoin join_stage(const WorkFolder &work, const WorkPlan &plan)
{
    check_mosaic_grid(plan.mosaic);
    std::vector<TileSummary> summaries;
    std::uint64_t handed = 0;
    for (std::size_t k = 0; k < plan.mosaic.tiles.jobs.size(); k++) {
        // The memory is checked after each summary and not once at the end, so that reading stops
        // soon after the handed cells outgrow it.
        summaries.push_back(work.read_summary(plan, k));
        check_join_memory(plan.mosaic, handed += summaries.back().handed.size());
    }
    MosaicJoin join;
    try {
        // The join asks for a tile's cells through this call when it has to repair within the
        // tile. The tile is read again, checked against its summary, and dropped when the call
        // returns, so the join does not hold the tiles' grids.
        join = join_tiles(summaries, shape_of(plan), rule_of(plan), [&](std::size_t k, double pit_level, double input_min) {
            std::vector<std::string> warnings;
            LoadedDem dem = load_summarised_tile(work, plan, k, summaries[k], worker_count(), warnings);
            return repair_inner(dem.cells, plan.mosaic.windows[k], shape_of(plan), rule_of(plan), pit_level, input_min,
                                std::numeric_limits<std::int64_t>::max());
        });
    } catch (const TooManyCells &e) {
        throw std::runtime_error(std::string("the join of the tiles: ") + e.what()); // too many cells at the edges
    } catch (const SummariesDisagree &e) {
        // Summaries that each read well but hand on groups their cells do not hold: altered by hand.
        throw WorkError(work.path() + ": the tiles' summaries do not fit together (" + e.what() +
                        "): run their tile stages again");
    }
    // Written only once the join has succeeded, so a failed join leaves no result of its own for a
    // finish to read.
    work.write_join(plan, join);
    return join;
}

namespace {

// A tile finished as the join decides, in memory: its cells in `dem`, its census and the cells it
// filled and left in `t`. `kept` as for make_tile_output.
TileFinish finish_in_memory(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join, std::size_t tile,
                            unsigned workers, LoadedDem *kept, LoadedDem &dem, TileReport &t, CellMask *were_pits)
{
    const TileSummary summary = work.read_summary(plan, tile);
    const TileJoin part = work.read_part(plan, tile);
    // A tile kept from its summary holds its own kept voids as NaN already, which the finish
    // finds again.
    dem = kept != nullptr && !kept->cells.empty() ? std::move(*kept)
                                                  : load_summarised_tile(work, plan, tile, summary, workers, t.warnings);
    TileFinish f;
    try {
        f = finish_tile(dem.cells, summary, shape_of(plan), rule_of(plan), join, part, were_pits);
    } catch (const InputChanged &) {
        // The finish can find for itself that the cells do not match the summary; it is told in
        // the same words as a changed fingerprint.
        throw std::runtime_error(changed_since_summary(work, plan, tile));
    }
    census_into(t, f.census, dem.cells.rows(), dem.cells.cols());
    filling_into(t, join);
    t.pits_left = f.pits_left;
    // A tile with 40 pits before and 3 left has 37 filled.
    t.filled = f.pits_before - f.pits_left;
    t.edge_voids_filled = part.edge_voids_filled;
    return f;
}

} // namespace

// Makes one tile's output but leaves it staged: the caller publishes the unit, then calls
// record_tile_output. If an earlier finish's output still stands unchanged, its stored report is
// returned with in_place set, and there is nothing to publish or record.
TileOutput make_tile_output(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join, std::size_t tile,
                            unsigned workers, bool alone, LoadedDem *kept)
{
    const auto start = std::chrono::steady_clock::now();
    TileOutput o;
    const TileJob &job = plan.mosaic.tiles.jobs[tile];
    if (const auto finished = work.find_finished(plan, tile)) {
        std::uint64_t size = 0;
        const std::uint64_t checksum = file_checksum(job.output, size);
        // Size and checksum must both match the record, so an output that was removed, cut short
        // or edited is not taken for finished.
        if (something_at(job.output) && size == finished->output_size && checksum == finished->output_checksum) {
            o.report = finished->report;
            o.in_place = true;
            return o;
        }
        // Changed since this finish wrote it: the user's file is kept unless the plan replaces outputs.
        if (something_at(job.output) && job.replace == Replace::no)
            throw std::runtime_error(job.output + " is not as the finish of tile " + std::to_string(tile) +
                                     " wrote it: remove it, or plan with --overwrite, for the finish to write it again");
    }
    TileReport &t = o.report;
    LoadedDem dem;
    const TileWindow &window = plan.mosaic.windows[tile];
    // Where the pits were is needed only for drawing, so the mask is made only when the plan has a
    // picture.
    std::optional<CellMask> were_pits;
    if (plan.mosaic.preview)
        were_pits.emplace(window.rows, window.cols);
    const TileFinish f = finish_in_memory(work, plan, join, tile, workers, kept, dem, t, were_pits ? &*were_pits : nullptr);
    if (were_pits) {
        // Drawn before the output's writing turns the kept voids into nodata values.
        o.picture = BlockSums::part(plan.mosaic.rows, plan.mosaic.cols, plan.mosaic.picture.longest_side, window.row,
                                    window.col, window.rows, window.cols);
        o.picture->add(dem.cells, *were_pits, join.start.pit_level, window.row, window.col);
    }
    TileJob writing = job;
    writing.workers = workers;
    writing.replace = replace_of(job.replace, alone);
    write_dem(writing, dem.cells, dem, dem.pixel_size, f.census.kept, {}, t.warnings, o.unit, o.ascii_file);
    t.status = TileStatus::written;
    t.seconds = seconds_since(start);
    return o;
}

// To be called after the output is published, since the checksum is taken from the file at its
// final path.
void record_tile_output(const WorkFolder &work, const WorkPlan &plan, std::size_t tile, const TileOutput &output)
{
    if (output.in_place)
        return;
    // The picture goes before the finished record. A finish cut short between them leaves no
    // record and is done again, so a recorded tile has its part of the picture.
    if (output.picture)
        work.write_picture(plan, tile, *output.picture);
    FinishedTile finished{output.report, 0, 0};
    finished.output_checksum = file_checksum(plan.mosaic.tiles.jobs[tile].output, finished.output_size);
    work.write_finished(plan, tile, finished);
}

// Repeats each tile's finish in memory for its census alone; no output is written. One tile is
// loaded at a time and released before the next.
std::vector<TileReport> tiles_lacking_data(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join)
{
    std::vector<TileReport> tiles(plan.mosaic.tiles.jobs.size());
    for (std::size_t k = 0; k < tiles.size(); k++) {
        LoadedDem dem;
        finish_in_memory(work, plan, join, k, worker_count(), nullptr, dem, tiles[k], nullptr);
        tiles[k].status = TileStatus::lack_of_data;
    }
    return tiles;
}

// The report must already hold its method, passes and filled count, as they are written into the
// picture's text. Warnings from the writing are added to the same report.
void write_mosaic_picture(const MosaicPlan &m, const BlockSums &whole, TileReport &report, Replace replace)
{
    gdal::PngFile png(*m.preview, shaded_relief(whole, m.picture),
                      {{"input", "mosaic"},
                       {"method", method_name(report.method)},
                       {"passes", report.method == FillMethod::mean ? std::to_string(report.passes) : std::string("none")},
                       {"cells filled", std::to_string(report.filled)}},
                      [&](const std::string &text) { report.warnings.push_back(*m.preview + ": warning: " + text); },
                      replace);
    png.publish();
}

namespace {

// The picture of the whole mosaic, from every tile's part, beside its VRT.
void write_mosaic_picture(const WorkFolder &work, const WorkPlan &plan, MosaicEnd &end, Replace replace)
{
    const MosaicPlan &m = plan.mosaic;
    // The parts are read and merged one by one, so the memory needed does not grow with the number
    // of tiles.
    BlockSums whole(m.rows, m.cols, m.picture.longest_side);
    for (std::size_t k = 0; k < m.tiles.jobs.size(); k++)
        whole.merge(work.read_picture(plan, k, whole));
    write_mosaic_picture(m, whole, end.report, replace);
}

} // namespace

// Makes the VRT, picture and report once all tiles are finished. Gives nothing while a tile is
// still unfinished, and the stored end where it was already made; ended_here tells the caller
// whether this call did the work.
std::optional<MosaicEnd> end_mosaic(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join,
                                    bool alone, std::ostream &out, bool &ended_here,
                                    const std::vector<TileReport> *lacking)
{
    ended_here = false;
    // Finishes may run at the same time. Each records its tile before it waits here, so the last
    // to get the lock finds every record, and no two of them make the end together.
    const FolderLock lock(work.lock_path());
    std::vector<std::string> written = work.files_of_the_end();
    for (const auto &file : {std::optional(plan.mosaic.vrt), plan.mosaic.preview, plan.mosaic.report})
        if (file)
            written.push_back(*file);
    remove_abandoned_temporaries(written);
    std::optional<MosaicEnd> end = work.find_end(plan);
    // A VRT taken away since is made again, as a finish makes its tile again.
    if (end && work.complete(plan) && (join.lack_of_data || something_at(plan.mosaic.vrt)))
        return end;
    std::vector<TileReport> tiles;
    if (join.lack_of_data) {
        // A caller that already has the tiles' reports passes them in, which spares reading every
        // input again.
        tiles = lacking != nullptr ? *lacking : tiles_lacking_data(work, plan, join);
    } else {
        for (std::size_t k = 0; k < plan.mosaic.tiles.jobs.size(); k++) {
            auto finished = work.find_finished(plan, k);
            // Not an error: a finish still to come will find this tile recorded and make the end.
            if (!finished)
                return std::nullopt;
            tiles.push_back(std::move(finished->report));
        }
        std::vector<std::string> outputs, warnings;
        for (const TileJob &job : plan.mosaic.tiles.jobs)
            outputs.push_back(job.output);
        gdal::write_mosaic_vrt(plan.mosaic.vrt, outputs, replace_of(plan.mosaic.tiles.jobs.front().replace, alone),
                               [&](const std::string &text) { warnings.push_back(plan.mosaic.vrt + ": warning: " + text); });
        // An end stored by a run cut short is used as it is; making it anew would change its
        // seconds and so the report's bytes.
        if (!end)
            end = made_end(plan, join, tiles, warnings);
        // Drawn after the report is made, whose counts it carries, and before the end is stored,
        // so that the picture's warnings are stored too.
        if (plan.mosaic.preview)
            write_mosaic_picture(work, plan, *end, replace_of(plan.mosaic.tiles.jobs.front().replace, alone));
    }
    if (!end)
        end = made_end(plan, join, tiles, {});
    // Kept before the report goes out, so that an end cut short and run again gives the same bytes.
    work.write_end(plan, *end);
    // Written here only when the stage runs alone; otherwise the report's text is left to the
    // caller in the returned end.
    if (alone && plan.mosaic.report)
        ReportTarget(plan.mosaic.report, plan.mosaic.tiles.report_in_place,
                     replace_of(plan.mosaic.tiles.report_replaces ? Replace::yes : Replace::no, true))
            .write(end->text, out);
    // The mark comes last. A run stopped anywhere before it finds the end incomplete next time and
    // goes through these steps again.
    work.write_complete(plan);
    ended_here = true;
    return end;
}

namespace {

// A later stage: the plan from the work folder, run from the folder where the plan was made.
int run_later_stage(const FillOptions &o, std::ostream &out, std::ostream &err, bool err_is_terminal)
{
    std::error_code ec;
    // Made absolute before the chdir below, after which a relative path would lead elsewhere.
    const WorkFolder work(std::filesystem::absolute(*o.work, ec).string());
    const WorkPlan plan = work.read_plan();
    const MosaicStage stage = *o.stage;
    const std::size_t tiles = plan.mosaic.tiles.jobs.size();
    // The join has no tile number to check. With 12 tiles the valid numbers are 0 to 11.
    if (stage.kind != MosaicStage::join && stage.index >= tiles) {
        tell(err, "karven-fill: --stage " + std::string(stage.kind == MosaicStage::tile ? "tile " : "finish ") +
                      stage.number + ": the plan in " + *o.work + " has " + std::to_string(tiles) +
                      " tiles, from 0 to " + std::to_string(tiles - 1) + "; try 'karven-fill --help'");
        return status_usage;
    }
    if (::chdir(plan.folder.c_str()) != 0)
        throw std::runtime_error("cannot enter " + plan.folder + ", where the plan in " + *o.work +
                                 " was made: " + std::strerror(errno));
    // A progress mode given to this stage goes before the plan's; automatic counts as not given.
    const ProgressMode progress = o.progress != ProgressMode::automatic ? o.progress : plan.mosaic.progress;
    const bool shown = progress == ProgressMode::shown || (progress == ProgressMode::automatic && err_is_terminal);
    const auto tell_all = [&](const std::vector<std::string> &warnings) {
        for (const std::string &warning : warnings)
            tell(err, "karven-fill: " + warning);
        for (const std::string &message : gdal::unattributed_messages())
            tell(err, "karven-fill: GDAL: " + message);
    };
    const TileJob mosaic = mosaic_job(plan.mosaic);
    const auto lacking = [&] {
        TileReport lack;
        lack.status = TileStatus::lack_of_data;
        if (progress != ProgressMode::quiet)
            tell(err, "karven-fill: " + input_line(mosaic, lack));
        return status_lack_of_data;
    };
    // What a run of this stage left when it was killed goes first: the run may find its files in
    // place and write none of them again.
    std::vector<std::string> written = work.files_written_by(stage, tiles);
    if (stage.kind == MosaicStage::finish)
        written.push_back(plan.mosaic.tiles.jobs[stage.index].output);
    remove_abandoned_temporaries(written);
    bool ended_here = false;
    switch (stage.kind) {
    case MosaicStage::plan:
        // run_stage sends the plan stage to run_plan_stage, so this case is here only to complete
        // the switch.
        break;
    case MosaicStage::tile: {
        std::vector<std::string> warnings;
        summarise_stage(work, plan, stage.index, worker_count(), warnings);
        tell_all(warnings);
        return status_written;
    }
    case MosaicStage::join: {
        const MosaicJoin join = join_stage(work, plan);
        if (!join.lack_of_data)
            return status_written;
        // With too little data no tile will be written, so the end is made at once and does not
        // wait for finishes.
        end_mosaic(work, plan, join, true, out, ended_here);
        return lacking();
    }
    case MosaicStage::finish: {
        const MosaicJoin join = work.read_join(plan);
        if (join.lack_of_data)
            return lacking();
        TileOutput output = make_tile_output(work, plan, join, stage.index, worker_count(), true);
        // Published first, because the record takes its checksum from the file in place. A run
        // stopped between the two leaves an output without a record.
        if (!output.in_place)
            output.unit.publish();
        record_tile_output(work, plan, stage.index, output);
        tell_all(output.in_place ? std::vector<std::string>{} : output.report.warnings);
        const TileJob &job = plan.mosaic.tiles.jobs[stage.index];
        if (shown || (line_tells_more(job, output.report) && progress != ProgressMode::quiet))
            tell(err, "karven-fill: " + input_line(job, output.report));
        const auto end = end_mosaic(work, plan, join, true, out, ended_here);
        // Only the finish that made the end tells its warnings and the mosaic's line; one that
        // found it already made stays silent about it.
        if (end && ended_here) {
            tell_all(end->report.warnings);
            if (shown || (line_tells_more(mosaic, end->report) && progress != ProgressMode::quiet))
                tell(err, "karven-fill: " + input_line(mosaic, end->report));
        }
        return status_written;
    }
    }
    return status_written;
}

// Checks the plan, stores it in the work folder and prints the number of tiles on its own line, so
// that a caller knows the tile and finish stages to start: 12 means 0 to 11.
int run_plan_stage(const FillOptions &o, std::ostream &out, std::ostream &err)
{
    const MosaicPlan mosaic = plan_mosaic(o);
    if (!mosaic.error.empty()) {
        tell(err, mosaic.error);
        return status_usage;
    }
    // The join's limit on the cells no tile covers holds on every host; its memory is the join's host's.
    check_mosaic_grid(mosaic, false);
    // A report file that cannot be made is told now, before any stage.
    if (o.report && *o.report != "-" && !mosaic.tiles.report_in_place)
        AtomicFile(*o.report, Replace::no);
    std::error_code ec;
    std::filesystem::create_directories(*o.work, ec);
    if (ec)
        throw std::runtime_error("cannot make the work folder " + *o.work + ": " + ec.message());
    const WorkPlan plan = write_work_plan(WorkFolder(*o.work), mosaic);
    out << plan.mosaic.tiles.jobs.size() << "\n" << std::flush;
    return status_written;
}

} // namespace

// The entry point for a single stage, which must be set in the options. Failures become a message
// and status_failed; running out of memory has its own handler because bad_alloc is not a
// runtime_error.
int run_stage(const FillOptions &o, std::ostream &out, std::ostream &err, bool err_is_terminal)
{
    try {
        if (o.stage->kind == MosaicStage::plan)
            return run_plan_stage(o, out, err);
        return run_later_stage(o, out, err, err_is_terminal);
    } catch (const std::bad_alloc &) {
        tell(err, "karven-fill: not enough memory");
    } catch (const std::runtime_error &e) {
        tell(err, std::string("karven-fill: ") + e.what());
    }
    return status_failed;
}

} // namespace karven::fill
