/*
 * Carries out the stages of a mosaic's repair, which hand their results on through a work folder:
 * the plan is written, each tile is summarised, the summaries are joined, each tile is finished
 * and recorded, and the mosaic is ended with its VRT, picture and report. A stage reads what the
 * earlier ones left, so they have to run in that order, while a finish or an end already done is
 * recognised and taken as it stands. A tile read again is checked against the fingerprint of its
 * summary, since the join rests on the cells as they were then.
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

#include "memory_budget.h"
#include "ending_signals.h"
#include "errors.h"
#include "gdal_raster.h"
#include "grid_size.h"
#include "mosaic_gdal.h"
#include "parallel.h"
#include "preview_png.h"
#include "input_file.h"
#include "temporary_claim.h"
#include "temporary_files.h"
#include "voids.h"

namespace karven::fill {
namespace {

MosaicShape shape_of(const WorkPlan &plan) { return {plan.mosaic.rows, plan.mosaic.cols}; }

// The tiles share one method and rule, so the first job stands for all of them; a plan without
// jobs must not come here.
MosaicFiller filler_of(const WorkPlan &plan) { return MosaicFiller(plan.mosaic.tiles.jobs.front()); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall-clock time, because the start is kept in the plan and a later stage may read it in another
// process, where a steady clock's reading need not mean the same.
double now_since_epoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A tile that is no longer what its summary found. A folder of the process's own names no stage
// to run again: the run is one command.
[[noreturn]] void changed_since_summary(const WorkFolder &work, const WorkPlan &plan, std::size_t tile)
{
    const std::string &input = plan.mosaic.tiles.jobs[tile].input;
    if (work.scratch())
        throw std::runtime_error(input + ": changed while the mosaic was repaired");
    Refusal refusal;
    refusal.kind = Refusal::Kind::tile_changed;
    refusal.input = input;
    refusal.stated = work.path();
    refusal.tile = tile;
    throw RefusedJob(refusal);
}

// A tile read again, the cells its summary found; else the message names it and the stage to run.
LoadedDem load_summarised_tile(const WorkFolder &work, const WorkPlan &plan, std::size_t tile,
                               const TileSummary &summary, unsigned workers, std::vector<std::string> &warnings)
{
    LoadedDem dem = load_tile(plan.mosaic, tile, workers, warnings);
    if (fingerprint_of(dem.cells) != summary.fingerprint)
        changed_since_summary(work, plan, tile);
    return dem;
}

// The mosaic's line: the join's census and passes, the cells filled (and the groups solved) within
// the tiles and outside them.
RepairReport mosaic_report(const WorkPlan &plan, const FilledJoin &filled, const std::vector<RepairReport> &tiles)
{
    const MosaicJoin &join = filled.join;
    RepairReport m;
    census_into(m, join.census, plan.mosaic.rows, plan.mosaic.cols);
    filler_of(plan).filling_into(m, join);
    m.groups = filled.groups;
    // The counts begin with the cells no tile covers, which the join alone accounts for; each
    // tile's share is added in the loop.
    m.filled = join.uncovered_filled;
    // Of 10 uncovered cells, 3 kept as voids and 5 filled, 2 are left as pits.
    m.pits_left = join.uncovered - join.uncovered_kept - join.uncovered_filled;
    m.edge_voids_filled = join.uncovered_edge_voids_filled;
    for (const RepairReport &t : tiles) {
        m.filled += t.filled;
        m.pits_left += t.pits_left;
        m.edge_voids_filled += t.edge_voids_filled;
        m.groups += t.groups;
    }
    m.status = join.lack_of_data ? RepairStatus::lack_of_data : RepairStatus::written;
    return m;
}

// A file that goes only where nothing stands may find, when its stage runs alone, its own bytes
// there from a run of the stage cut short.
Replace replace_of(Replace planned, bool alone) { return planned == Replace::no && alone ? Replace::same : planned; }

// The end of the mosaic as it is first made: its line, and the report's text when the plan has one.
MosaicEnd made_end(const WorkPlan &plan, const FilledJoin &join, const std::vector<RepairReport> &tiles,
                   const std::vector<std::string> &warnings, const EndReport &report)
{
    MosaicEnd end{mosaic_report(plan, join, tiles), ""};
    end.report.warnings = warnings;
    // A clock set back since the plan was written would give a negative time, which is told as 0.
    end.report.seconds = std::max(0.0, now_since_epoch() - plan.started);
    // Made once the warnings and seconds are set, since the text is built from this line.
    if (plan.mosaic.report && report.text)
        end.text = report.text(tiles, end.report);
    return end;
}

// An exclusive lock on a file of the work folder, held while it lives.
class FolderLock {
public:
    // The file is created if missing and stays after the release, so that processes naming the
    // same path wait for the same lock.
    explicit FolderLock(const std::string &path)
    {
        // With O_CLOEXEC a program started meanwhile does not inherit the descriptor, which would
        // keep the lock held after this object is gone.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw WorkError(path + ": cannot be opened: " + std::strerror(errno));
        // A signal can interrupt the wait, which is then taken up again; any other error ends it.
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                // Kept before the close, which may set errno anew. The close is needed here
                // because no destructor runs for a constructor that throws.
                const int error = errno;
                ::close(fd_);
                throw WorkError(path + ": cannot be locked: " + std::strerror(error));
            }
    }
    // Closing the descriptor is what releases the lock.
    ~FolderLock() { ::close(fd_); }
    // A copy would close the same descriptor a second time, and release the lock while the other
    // object still counts on it.
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_ = -1;
};

// Goes into each plan made here, as a relative path names a file only together with the folder it
// starts from.
std::string current_folder()
{
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec)
        throw std::runtime_error("the current folder cannot be named: " + ec.message());
    return here.string();
}

} // namespace

// Summary, recount and finish read a tile through here, so its voids are marked alike each time;
// the comparison of fingerprints depends on that.
LoadedDem load_tile(const MosaicPlan &plan, std::size_t k, unsigned workers, std::vector<std::string> &warnings)
{
    // A copy, so that the thread count of this one reading does not alter the plan.
    RepairJob job = plan.tiles.jobs[k];
    job.workers = workers;
    LoadedDem dem = load_dem(job, {}, warnings);
    // The windows come from the plan: a tile that has since changed size would no longer fit its
    // place in the mosaic.
    const TileWindow &w = plan.windows[k];
    if (dem.cells.rows() != w.rows || dem.cells.cols() != w.cols)
        throw std::runtime_error(job.input + ": changed while the mosaic was repaired");
    // When the reading has already made voids of the nodata cells, no value is passed on to be
    // matched a second time.
    mark_voids(dem.cells, dem.nodata_made_voids ? std::nullopt : dem.nodata, false);
    return dem;
}

TemporaryWork::TemporaryWork(const MosaicPlan &plan)
{
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(plan.vrt).parent_path(), ec);
    // For a VRT at /data/out/dem.vrt, `beside` is /data and the target is /data/out.work: the work
    // lies next to the output folder, not in it.
    const std::filesystem::path normal = dir.lexically_normal();
    const std::filesystem::path beside = normal.parent_path();
    // A normal path that ends in a separator has an empty file name; the name then comes from its
    // parent path.
    const std::filesystem::path named = normal.filename().empty() ? normal.parent_path() : normal;
    // Named after DIR and locked while the run lives: one that a run killed outright left is taken
    // away by the next run to the same DIR.
    const std::string target = (beside / (named.filename().string() + ".work")).string();
    remove_abandoned_temporaries({target});
    // Lives to the end of the constructor, so that making the folder and registering it fall under
    // one hold; between the two, the folder exists but is not yet registered for removal.
    const EndingSignalsHeld held;
    try {
        lock_fd_ = create_temporary_folder(target, path_);
    } catch (const OutputError &e) {
        // The start of the message is cut off so that the failure is told once: "cannot create
        // /data/out.work: Permission denied" becomes "cannot make a work folder in /data:
        // Permission denied". A message of another form is given whole.
        const std::string said = e.what(), told = "cannot create " + target + ": ";
        throw std::runtime_error("cannot make a work folder in " + beside.string() + ": " +
                                 (said.starts_with(told) ? said.substr(told.size()) : said));
    }
    register_temporary(path_);
}

TemporaryWork::~TemporaryWork()
{
    // The folder goes while its lock is still held, so that another run clearing abandoned ones
    // does not take it halfway, and it stays registered until it is gone. Errors land in `ec` and
    // are dropped, as a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    unregister_temporary(path_);
    ::close(lock_fd_);
}

bool same_plan(const WorkPlan &there, const MosaicPlan &mosaic)
{
    // The start time given here is a mere 0.0: plans made at different times are compared, so the
    // identity has to leave the time out.
    return WorkFolder::identity(there) == WorkFolder::identity({mosaic, current_folder(), 0.0});
}

WorkPlan write_work_plan(const WorkFolder &work, const MosaicPlan &mosaic)
{
    WorkPlan plan{mosaic, current_folder(), now_since_epoch()};
    std::optional<WorkPlan> there;
    try {
        there = work.find_plan();
    } catch (const WorkError &) {
        // An empty plan does not match a real one, so the folder is cleared and written afresh
        // below.
        there = WorkPlan{}; // damaged: another plan's
    }
    if (there && WorkFolder::identity(*there) == WorkFolder::identity(plan)) {
        // The stored plan goes on, its start time included, so the seconds reported at the end
        // count from the first run; the work folder is taken as this call names it.
        there->mosaic.work = mosaic.work;
        return std::move(*there);
    }
    // Summaries and finishes of another plan must not be met by this one's stages, so they go
    // before the new plan is written.
    if (there)
        work.clear();
    work.write_plan(plan);
    plan.identity = WorkFolder::identity(plan);
    return plan;
}

namespace {

// Relies on windows that lie within the mosaic and do not overlap; otherwise the difference would
// be wrong or wrap round. A mosaic of 100 x 100 with two tiles of 100 x 40 leaves 10000 - 8000 =
// 2000 cells.
std::uint64_t uncovered_cells(const MosaicPlan &plan)
{
    std::uint64_t covered = 0;
    // Widened before the product: a tile of 50000 x 50000 cells is 2.5 thousand million, more than
    // a 32-bit int holds.
    for (const TileWindow &w : plan.windows)
        covered += static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols);
    return static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols) - covered;
}

} // namespace

void check_mosaic_grid(const MosaicPlan &plan, bool against_memory)
{
    require_fillable(plan.rows, plan.cols, "the mosaic");
    const std::uint64_t uncovered = uncovered_cells(plan);
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    if (uncovered > most)
        throw std::runtime_error("the mosaic of " + std::to_string(plan.rows) + " lines and " + std::to_string(plan.cols) +
                                 " columns has " + std::to_string(uncovered) + " cells that no tile covers: its join "
                                 "holds at most " + std::to_string(most));
    // Without the check against memory, `available` equals `needed`, so the test below cannot fail
    // and the system is not asked.
    const std::uint64_t needed = uncovered * bytes_per_joined_cell, available = against_memory ? memory_for_jobs() : needed;
    if (needed > available)
        throw std::runtime_error("the mosaic of " + std::to_string(plan.rows) + " lines and " + std::to_string(plan.cols) +
                                 " columns needs " + mebibytes(needed) + " in memory for the " + std::to_string(uncovered) +
                                 " cells that no tile covers, and " + mebibytes(available) + " are available");
}

void check_join_memory(const MosaicPlan &plan, std::uint64_t handed)
{
    // A handed cell and an uncovered one take the same room in the join; the solve's share comes
    // on top, and is 0 for the passes.
    const std::uint64_t needed = (handed + uncovered_cells(plan)) * bytes_per_joined_cell +
                                 MosaicFiller(plan.tiles.jobs.front()).solve_bytes(handed);
    const std::uint64_t available = memory_for_jobs();
    if (needed > available)
        throw std::runtime_error("the mosaic: more than " + std::to_string(handed) +
                                 " cells of its voids and pits reach the edges of its tiles, which their join would "
                                 "hold in more than " + mebibytes(needed) + ", and " + mebibytes(available) +
                                 " are available: cut its void margin away");
}

SummarisedTile summarise_stage(const WorkFolder &work, const WorkPlan &plan, std::size_t tile, unsigned workers,
                               std::vector<std::string> &warnings)
{
    // The cells stay in the result, so that a caller can give them to make_tile_output as `kept`
    // and spare a second reading.
    SummarisedTile s{load_tile(plan.mosaic, tile, workers, warnings), 0};
    const TileSummary summary =
        summarise_tile(s.dem.cells, plan.mosaic.windows[tile], shape_of(plan), filler_of(plan).rule());
    work.write_summary(plan, tile, summary);
    s.handed = summary.handed.size();
    return s;
}

FilledJoin join_stage(const WorkFolder &work, const WorkPlan &plan)
{
    const MosaicFiller filler = filler_of(plan);
    // Tested before any summary is read, since the cells that no tile covers can by themselves be
    // too many.
    check_mosaic_grid(plan.mosaic);
    std::vector<TileSummary> summaries;
    std::uint64_t handed = 0;
    for (std::size_t k = 0; k < plan.mosaic.tiles.jobs.size(); k++) {
        summaries.push_back(work.read_summary(plan, k));
        // Tested as the count grows, so that a join too large for memory stops before the
        // remaining summaries are loaded too; hence the "more than" in its message.
        check_join_memory(plan.mosaic, handed += summaries.back().handed.size());
    }
    FilledJoin join;
    ElevationCensus census;
    try {
        // The callback runs while the join is still at work: for the tile it asks about, the cells
        // are read again and repaired inside at the given pit level and input minimum. A solved
        // fill's join does not use it.
        join = filler.join(summaries, shape_of(plan), [&](std::size_t k, double pit_level, double input_min) {
            // The warnings of this extra reading are dropped; the reading for the summary passes
            // its own to its caller.
            std::vector<std::string> warnings;
            LoadedDem dem = load_summarised_tile(work, plan, k, summaries[k], worker_count(), warnings);
            return repair_inner(dem.cells, plan.mosaic.windows[k], shape_of(plan), filler.rule(), pit_level, input_min,
                                std::numeric_limits<std::int64_t>::max());
        }, census);
    } catch (const UnsolvableGroup &e) {
        // The filler sets `census` before it lets this exception through, so the mosaic's census
        // still reaches the caller.
        throw UnsolvableJoin(std::string("the mosaic: ") + e.what(), census);
    } catch (const TooManyCells &e) {
        throw std::runtime_error(std::string("the join of the tiles: ") + e.what()); // too many cells at the edges
    } catch (const SummariesDisagree &e) {
        // Summaries that each read well but hand on groups their cells do not hold: altered by hand.
        throw WorkError(work.path() + ": the tiles' summaries do not fit together (" + e.what() +
                        "): run their tile stages again");
    }
    // Reached by a join that ended well; a throw above writes nothing to the folder.
    work.write_join(plan, join);
    return join;
}

namespace {

// A tile finished as the join decides, in memory: its cells in `dem`, its census and the cells it
// filled and left in `t`. `kept` as for make_tile_output.
FilledTile finish_in_memory(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join, std::size_t tile,
                            unsigned workers, LoadedDem *kept, LoadedDem &dem, RepairReport &t, CellMask *were_pits)
{
    const MosaicFiller filler = filler_of(plan);
    const TileSummary summary = work.read_summary(plan, tile);
    const TileJoin part = work.read_part(plan, tile);
    // A tile kept from its summary holds its own kept voids as NaN already, which the finish
    // finds again.
    dem = kept != nullptr && !kept->cells.empty() ? std::move(*kept)
                                                  : load_summarised_tile(work, plan, tile, summary, workers, t.warnings);
    FilledTile filled;
    try {
        filled = filler.finish(dem.cells, summary, shape_of(plan), join, part, workers, were_pits);
    } catch (const InputChanged &) {
        // A tile handed over in memory skips the fingerprint test, so for it the finish's own look
        // at the edges is what tells a change.
        changed_since_summary(work, plan, tile);
    } catch (const UnsolvableGroup &e) {
        throw std::runtime_error(std::string("the mosaic: ") + e.what());
    }
    const TileFinish &f = filled.finish;
    census_into(t, f.census, dem.cells.rows(), dem.cells.cols());
    filler.filling_into(t, join);
    t.groups = filled.groups;
    t.pits_left = f.pits_left;
    // 12 pits before and 2 left make 10 filled.
    t.filled = f.pits_before - f.pits_left;
    // Taken from the join and not from the finish, as a void may reach the mosaic's border through
    // other tiles.
    t.edge_voids_filled = part.edge_voids_filled;
    return filled;
}

} // namespace

TileOutput make_tile_output(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join, std::size_t tile,
                            unsigned workers, bool alone, LoadedDem *kept)
{
    const auto start = std::chrono::steady_clock::now();
    TileOutput o;
    const RepairJob &job = plan.mosaic.tiles.jobs[tile];
    // A recorded finish is taken over if the output still has the size and checksum noted then. An
    // output that is gone is made again; one that differs is made again or refused, as the job's
    // replace rule says.
    if (const auto finished = work.find_finished(plan, tile)) {
        std::uint64_t size = 0;
        const std::uint64_t checksum = file_checksum(job.output, size);
        if (something_at(job.output) && size == finished->output_size && checksum == finished->output_checksum) {
            o.report = finished->report;
            // Tells record_tile_output that the folder already holds this tile's record.
            o.in_place = true;
            return o;
        }
        // Changed since this finish wrote it: the user's file is kept unless the plan replaces outputs.
        if (something_at(job.output) && job.replace == Replace::no) {
            Refusal refusal;
            refusal.kind = Refusal::Kind::finished_output_changed;
            refusal.output = job.output;
            refusal.tile = tile;
            throw RefusedJob(refusal);
        }
    }
    RepairReport &t = o.report;
    LoadedDem dem;
    const TileWindow &window = plan.mosaic.windows[tile];
    // The mask of former pits serves the picture alone; without a preview the finish is given a
    // null pointer.
    std::optional<CellMask> were_pits;
    if (plan.mosaic.preview)
        were_pits.emplace(window.rows, window.cols);
    const FilledTile filled =
        finish_in_memory(work, plan, join, tile, workers, kept, dem, t, were_pits ? &*were_pits : nullptr);
    // Summed over the tiles, this is the count that MosaicFiller::lacks_data takes.
    o.at_input_min = filled.at_input_min;
    if (were_pits) {
        // Drawn before the output's writing turns the kept voids into nodata values.
        o.picture = BlockSums::part(plan.mosaic.rows, plan.mosaic.cols, plan.mosaic.picture.longest_side, window.row,
                                    window.col, window.rows, window.cols);
        o.picture->add(dem.cells, *were_pits, join.start.pit_level, window.row, window.col);
    }
    RepairJob writing = job;
    writing.workers = workers;
    writing.replace = replace_of(job.replace, alone);
    try {
        write_dem(writing, dem.cells, dem, dem.pixel_size, filled.finish.census.kept, {}, t.warnings, o.unit,
                  o.ascii_file);
    } catch (const std::runtime_error &) {
        // A solved fill's lack of data shows once every tile is finished, and then writes nothing,
        // whatever the outputs would have met: the failure waits for it.
        if (filler_of(plan).passes())
            throw;
        // The failure travels with the output, whose counts still serve the test for a lack of
        // data. The status below is set all the same, so a caller has to look at `unwritten`
        // first.
        o.unwritten = std::current_exception();
    }
    t.status = RepairStatus::written;
    t.seconds = seconds_since(start);
    return o;
}

void record_tile_output(const WorkFolder &work, const WorkPlan &plan, std::size_t tile, const TileOutput &output)
{
    if (output.in_place)
        return;
    // The picture goes before the finished record: end_mosaic takes a record as the sign that the
    // tile is done, and then reads its picture.
    if (output.picture)
        work.write_picture(plan, tile, *output.picture);
    FinishedTile finished{output.report, 0, 0};
    // Read from the output's own path, so the file has to be in place before this is called. The
    // call sets output_size as well.
    finished.output_checksum = file_checksum(plan.mosaic.tiles.jobs[tile].output, finished.output_size);
    work.write_finished(plan, tile, finished);
}

// Finishes each tile in memory for its census and counts, and writes no output. The tiles go one
// after another, each dropped before the next is read, so one tile's cells are held at a time.
std::vector<RepairReport> tiles_lacking_data(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join)
{
    std::vector<RepairReport> tiles(plan.mosaic.tiles.jobs.size());
    for (std::size_t k = 0; k < tiles.size(); k++) {
        LoadedDem dem;
        finish_in_memory(work, plan, join, k, worker_count(), nullptr, dem, tiles[k], nullptr);
        tiles[k].status = RepairStatus::lack_of_data;
    }
    return tiles;
}

void write_mosaic_picture(const MosaicPlan &m, const BlockSums &whole, RepairReport &report, Replace replace)
{
    // The preview must be set, as it is used unchecked. The picture's text is drawn up before the
    // file is begun, so it cannot count the warnings that writing adds to the report.
    gdal::PngFile png(*m.preview, shaded_relief(whole, m.picture), picture_text("mosaic", report),
                      [&](const std::string &text) { report.warnings.push_back(*m.preview + ": warning: " + text); },
                      replace);
    png.publish();
}

namespace {

// The picture of the whole mosaic, from every tile's part, beside its VRT.
void write_mosaic_picture(const WorkFolder &work, const WorkPlan &plan, MosaicEnd &end, Replace replace)
{
    const MosaicPlan &m = plan.mosaic;
    // Only the tiles' parts are merged in; cells that no tile covers add nothing to the sums.
    BlockSums whole(m.rows, m.cols, m.picture.longest_side);
    for (std::size_t k = 0; k < m.tiles.jobs.size(); k++)
        whole.merge(work.read_picture(plan, k, whole));
    write_mosaic_picture(m, whole, end.report, replace);
}

} // namespace

MosaicEnding end_mosaic(const WorkFolder &work, const WorkPlan &plan, const FilledJoin &filled, bool alone,
                        const EndReport &report, const std::vector<RepairReport> *lacking)
{
    const MosaicJoin &join = filled.join;
    // Processes that reach the end together take turns here; a later one then finds the end
    // complete and returns it.
    const FolderLock lock(work.lock_path());
    std::vector<std::string> written = work.files_of_the_end();
    for (const auto &file : {std::optional(plan.mosaic.vrt), plan.mosaic.preview, plan.mosaic.report})
        if (file)
            written.push_back(*file);
    // Done under the lock, while no other end is writing these files.
    remove_abandoned_temporaries(written);
    std::optional<MosaicEnd> end = work.find_end(plan);
    // A VRT taken away since is made again, as a finish makes its tile again.
    if (end && work.complete(plan) && (join.lack_of_data || something_at(plan.mosaic.vrt)))
        return {std::move(end), false};
    std::vector<RepairReport> tiles;
    if (join.lack_of_data) {
        // A caller that has finished the tiles already passes their reports, which spares
        // finishing them all again.
        tiles = lacking != nullptr ? *lacking : tiles_lacking_data(work, plan, join);
    } else {
        // One tile without its record means the mosaic cannot be ended yet: the empty result says
        // so, before the VRT or the report is touched.
        for (std::size_t k = 0; k < plan.mosaic.tiles.jobs.size(); k++) {
            auto finished = work.find_finished(plan, k);
            if (!finished)
                return {};
            tiles.push_back(std::move(finished->report));
        }
        std::vector<std::string> outputs, warnings;
        for (const RepairJob &job : plan.mosaic.tiles.jobs)
            outputs.push_back(job.output);
        // Comes after the loop above, as the VRT refers to the outputs of all the tiles.
        gdal::write_mosaic_vrt(plan.mosaic.vrt, outputs, replace_of(plan.mosaic.tiles.jobs.front().replace, alone),
                               [&](const std::string &text) { warnings.push_back(plan.mosaic.vrt + ": warning: " + text); });
        // An end kept by a run cut short is used again as it is; a new one would carry another
        // time.
        if (!end)
            end = made_end(plan, filled, tiles, warnings, report);
        // Follows the making of the end, since the picture's text is taken from its report and the
        // picture's warnings are added to it.
        if (plan.mosaic.preview)
            write_mosaic_picture(work, plan, *end, replace_of(plan.mosaic.tiles.jobs.front().replace, alone));
    }
    // With a lack of data neither VRT nor picture is made, and the end may still be missing here.
    if (!end)
        end = made_end(plan, filled, tiles, {}, report);
    // Kept before the report goes out, so that an end cut short and run again gives the same bytes.
    work.write_end(plan, *end);
    if (alone && plan.mosaic.report && report.write)
        report.write(end->text);
    // Written last, as the mark vouches for all the steps before it: set sooner, it would let a
    // run cut short pass for a complete one.
    work.write_complete(plan);
    // `true` marks an end made by this call, against the `false` of one found complete.
    return {std::move(end), true};
}

} // namespace karven::fill
