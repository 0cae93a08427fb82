#pragma once
// The stages of a mosaic repaired tile by tile, each a step that a command of its own may run on
// any host that shares the folders, handing on its results through a work folder: the plan, each
// tile's summary, the join, each tile's finish, and the end of the mosaic (its VRT and report)
// that the last finish adds. Every stage may run again, cut short or not, and gives the same
// bytes; a stage whose inputs are not in the work folder yet fails, naming them.
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "mosaic_work.h"
#include "repair_plan.h"
#include "output_unit.h"

namespace karven::fill {

// A work folder of the process's own, beside DIR, taken away with everything in it at the end.
// It is locked while it lives, and named after DIR (see temporary_claim.h).
class TemporaryWork {
public:
    explicit TemporaryWork(const MosaicPlan &plan);
    ~TemporaryWork();
    TemporaryWork(const TemporaryWork &) = delete;
    TemporaryWork &operator=(const TemporaryWork &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int lock_fd_ = -1;
};

// Whether `there`, a work folder's plan, is the plan of `mosaic` made here.
bool same_plan(const WorkPlan &there, const MosaicPlan &mosaic);

// The plan of `mosaic`, made here and now, in `work`: the one there kept when it is the same,
// else the files of the earlier plan taken away first.
WorkPlan write_work_plan(const WorkFolder &work, const MosaicPlan &mosaic);

// Throws std::runtime_error when the mosaic's grid cannot be repaired: fewer than 2 lines or 2
// columns, as for one raster, or more cells that no tile covers than the join could hold (more
// than its indices count, or, `against_memory`, more than the memory there is here).
void check_mosaic_grid(const MosaicPlan &plan, bool against_memory = true);

// The picture of the whole mosaic, beside its VRT: `report` the mosaic's line, which hears its
// warnings.
void write_mosaic_picture(const MosaicPlan &plan, const BlockSums &whole, RepairReport &report, Replace replace);

// Throws std::runtime_error when the join could not hold the `handed` cells that the tiles hand on
// (their groups at the edges, with the cells around them), with what a solved fill takes besides
// to solve their groups, in the memory there is here: a mosaic mostly void is refused as soon as
// its summaries tell it, rather than run out of memory.
void check_join_memory(const MosaicPlan &plan, std::uint64_t handed);

// Tile k as its file gives it, every void -infinity; throws naming the file when it cannot be read
// or is no longer the size of its window.
LoadedDem load_tile(const MosaicPlan &plan, std::size_t k, unsigned workers, std::vector<std::string> &warnings);

// Tile `tile` read and summarised, its summary written into `work`. GDAL's warnings go to
// `warnings`; a tile that cannot be read throws std::runtime_error naming it.
struct SummarisedTile {
    LoadedDem dem;          // the tile as its summary left it, for a finish in the same process
    std::size_t handed = 0; // the cells its summary hands on to the join
};
SummarisedTile summarise_stage(const WorkFolder &work, const WorkPlan &plan, std::size_t tile, unsigned workers,
                               std::vector<std::string> &warnings);

// A join whose solve cannot take one of its groups: the message names it, and the mosaic's census,
// known by then, is the report's.
struct UnsolvableJoin : std::runtime_error {
    UnsolvableJoin(const std::string &message, const ElevationCensus &census_found)
        : std::runtime_error(message), census(census_found)
    {
    }
    ElevationCensus census;
};

// Every summary joined, the join written into `work`. Throws UnsolvableJoin.
FilledJoin join_stage(const WorkFolder &work, const WorkPlan &plan);

// A tile's output made under temporary names, to be published; or found in place, as an earlier
// finish left it. `alone`: the stage runs as a command of its own, which may find the files it
// makes in place already, put there by the same stage cut short: they are kept as they are.
struct TileOutput {
    RepairReport report;
    bool in_place = false;
    OutputUnit unit;
    std::unique_ptr<AtomicFile> ascii_file;
    std::optional<BlockSums> picture; // the tile's part of the mosaic's picture, when it has one
    std::int64_t at_input_min = 0;    // of a solved fill: its cells left at the mosaic's input minimum
    // Of a solved fill: the failure of its writing, told once the mosaic is known not to lack data.
    std::exception_ptr unwritten;
};
// `kept`: the tile as its summary kept it, when it did; it is taken, and let go once written.
TileOutput make_tile_output(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join, std::size_t tile,
                            unsigned workers, bool alone, LoadedDem *kept = nullptr);
// Once the output is in place: the tile is finished.
void record_tile_output(const WorkFolder &work, const WorkPlan &plan, std::size_t tile, const TileOutput &output);

// The report's text, in the front-end's words, from the tiles' lines and the mosaic's.
using ReportText = std::function<std::string(const std::vector<RepairReport> &tiles, const RepairReport &mosaic)>;

// The front-end's part of the mosaic's end: the report's text, in its words, from the tiles' lines
// and the mosaic's (kept with the end, so that an end made again writes the same bytes), and the
// writing of it where the plan sends it, which a stage run alone does.
struct EndReport {
    ReportText text;
    std::function<void(const std::string &text)> write;
};

// The end of the mosaic, once every tile is finished (or at once, for a lack of data), made once
// whatever finishes run together: the VRT, and when `alone` the plan's report. `alone` as for
// make_tile_output. `lacking`: the tiles' lines of a lack of data, when the caller has them already.
struct MosaicEnding {
    std::optional<MosaicEnd> end; // none while a tile is left
    bool ended_here = false;      // this call ended the mosaic
};
MosaicEnding end_mosaic(const WorkFolder &work, const WorkPlan &plan, const FilledJoin &join, bool alone,
                        const EndReport &report, const std::vector<RepairReport> *lacking = nullptr);

// The tiles' report lines for a lack of data, as the end gives them: each tile finished as the
// join decides, in memory, for its census and the cells it fills and leaves, and nothing written.
std::vector<RepairReport> tiles_lacking_data(const WorkFolder &work, const WorkPlan &plan, const MosaicJoin &join);

} // namespace karven::fill
