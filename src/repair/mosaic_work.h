#pragma once
// The work folder of a mosaic repaired in stages: the files through which the stages, separate
// commands on one machine or many, hand on their results. Each file is written under a temporary
// name and renamed once complete, and holds a magic, a format version, its kind, the plan it
// belongs to and a checksum: a file cut short, damaged or left by another plan is found and named,
// never read as data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "refusal.h"
#include "repair_plan.h"
#include "mosaic_filler.h"
#include "mosaic_tiles.h"

namespace karven::fill {

// A work file missing, damaged or of another plan: the message names it (exit status 1).
struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the later stages need of the mosaic: they take no options of their own.
struct WorkPlan {
    MosaicPlan mosaic;    // the tiles' jobs, their windows, the mosaic's shape, the VRT, the report
    std::string folder;   // where the plan was made, from which its names are meant
    double started = 0.0; // when, in seconds since the epoch: the mosaic's report counts from it
    // WorkFolder::identity of the plan, once a plan is read or made: every file of every tile is
    // checked against it, and working it out again would go over all the tiles' jobs each time.
    // What it covers is not changed once it is known.
    std::optional<std::uint64_t> identity = std::nullopt;
};

// A tile finished: its report line's measures, and what its output held once in place.
struct FinishedTile {
    RepairReport report;
    std::uint64_t output_size = 0;
    std::uint64_t output_checksum = 0;
};

// The end of the mosaic: its report line, and the report's whole text.
struct MosaicEnd {
    RepairReport report;
    std::string text;
};

class WorkFolder {
public:
    // A folder of the run's own (`scratch`, removed at its end) needs no file of it synced.
    explicit WorkFolder(std::string path, Durability durability = Durability::synced)
        : path_(std::move(path)), durability_(durability)
    {
    }
    const std::string &path() const { return path_; }
    // A folder of the process's own, which no command of the user's names.
    bool scratch() const { return durability_ == Durability::scratch; }

    // The plan, or none where no file stands; the identity of the plan is a checksum of what it
    // holds but the time it was made, and every other file carries it.
    std::optional<WorkPlan> find_plan() const;
    WorkPlan read_plan() const;
    // The plan's file, unchanged when it holds the same plan.
    void write_plan(const WorkPlan &plan) const;
    static std::uint64_t identity(const WorkPlan &plan);

    // Each read throws RefusedJob for a file missing (naming the stage that makes it), and
    // WorkError for one damaged or of another plan; `plan` is the one read from this folder.
    void write_summary(const WorkPlan &plan, std::size_t tile, const TileSummary &summary) const;
    TileSummary read_summary(const WorkPlan &plan, std::size_t tile) const;

    // The join without the tiles' parts, and each tile's part apart: a finish reads only its own.
    void write_join(const WorkPlan &plan, const FilledJoin &join) const;
    FilledJoin read_join(const WorkPlan &plan) const;
    TileJoin read_part(const WorkPlan &plan, std::size_t tile) const;

    void write_finished(const WorkPlan &plan, std::size_t tile, const FinishedTile &finished) const;
    // A tile's part of the mosaic's picture, once finished; read within the picture of the whole.
    void write_picture(const WorkPlan &plan, std::size_t tile, const BlockSums &part) const;
    BlockSums read_picture(const WorkPlan &plan, std::size_t tile, const BlockSums &whole) const;
    std::optional<FinishedTile> find_finished(const WorkPlan &plan, std::size_t tile) const;

    void write_end(const WorkPlan &plan, const MosaicEnd &end) const;
    std::optional<MosaicEnd> find_end(const WorkPlan &plan) const;
    // Written once the VRT and the report are in place: the mosaic is complete.
    void write_complete(const WorkPlan &plan) const;
    bool complete(const WorkPlan &plan) const;

    // The stage files of an earlier plan, taken away before a new one is written.
    void clear() const;

    // The files here that a tile stage or the join writes, or a finish for its tile (the end's
    // files apart): a run of the stage killed while it wrote one left its temporary, taken away
    // when the stage runs again.
    std::vector<std::string> files_written_by(const MosaicStage &stage, std::size_t tiles) const;
    std::vector<std::string> files_of_the_end() const;

    // The lock that the finishes take to end the mosaic once.
    std::string lock_path() const;

private:
    std::string file(const std::string &name) const;

    std::string path_;
    Durability durability_;
};

// A work file's bytes around `payload`: the magic, the format's version, its kind ("PLAN", "TILE",
// "JOIN", "PART", "DONE", "PICT", "MEND", "CMPL"), the plan's identity, and the checksum.
std::string work_file_bytes(const char kind[4], std::uint64_t plan, const std::string &payload);

// A checksum of a file's bytes, for a finish run again to know its output still in place.
std::uint64_t file_checksum(const std::string &path, std::uint64_t &size);

} // namespace karven::fill
