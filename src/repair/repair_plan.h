#pragma once
// What a repair is given to do, every choice made: one job for each input, and for a mosaic its
// tiles' windows, the files beside them and how its progress is shown. The front-end makes it
// from its own input and checks it before any work; the engine never reads options.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gdal_raster.h"
#include "mosaic_tiles.h"
#include "relief.h"
#include "repair_job.h"

namespace karven::fill {

using karven::TileWindow;

enum class ProgressMode { automatic, shown, quiet };

// One stage of a mosaic repaired through a work folder: the plan, a tile's summary, the join, or
// a tile's finish.
struct MosaicStage {
    enum Kind { plan, tile, join, finish } kind = plan;
    std::size_t index = 0; // the tile of a tile stage or a finish
    std::string number;    // that tile's number as it was given, for a message that refuses it
};

struct JobPlan {
    std::vector<RepairJob> jobs;
    std::string error; // a usage error (exit status 2), naming the option or the file
    // The report's file exists and is not one to replace (a device, a FIFO, standard output): it
    // is written where it stands.
    bool report_in_place = false;
    // A report stood at its name when the run was planned, which --overwrite replaces; any other
    // that appears there meanwhile (one a driver wrote beside its output) is kept.
    bool report_replaces = false;
    // Every file the run writes or removes, as named: a temporary an earlier run left for one of
    // them is taken away.
    std::vector<std::string> targets;
    // Where each job's input lies, where GDAL opened it while planning: a mosaic is placed from it.
    std::vector<std::optional<gdal::RasterPlace>> places;
};

struct MosaicPlan {
    JobPlan tiles;                  // each tile's job, as a run of that tile alone would have it
    std::vector<TileWindow> windows; // one a tile
    int rows = 0;                    // the mosaic: the bounding box of the tiles
    int cols = 0;
    std::string vrt;                 // DIR/mosaic.vrt
    std::optional<std::string> preview; // DIR/mosaic.png: the picture of the whole mosaic
    ReliefSettings picture;          // its cell size, exaggeration and size
    std::optional<std::string> report; // --report
    ProgressMode progress = ProgressMode::automatic;
    std::optional<std::string> work; // --work: the folder of the stages; none: a temporary one
    std::string error;               // a usage error (exit status 2), naming the tile
};

// The job of the mosaic's own report line: the tiles in, the VRT out.
RepairJob mosaic_job(const MosaicPlan &plan);

} // namespace karven::fill
