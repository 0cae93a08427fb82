#pragma once
// From the options to one job for each input: formats, names, units. Problems of the command
// line itself (a name without a format, an output that exists) are found here, before any work.
// Every file the run will write or remove (outputs, their descriptors, headers, projections and
// the files GDAL writes beside them, previews, the report) is counted here: none may be an input
// or one of its files, none may be counted twice, and one that exists needs --overwrite.
#include <string>
#include <vector>

#include "fill_options.h"
#include "tile_repair.h"

namespace karven::fill {

struct TilePlan {
    std::vector<TileJob> jobs;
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

TilePlan plan_tiles(const FillOptions &options);

// The VRT that --mosaic writes over the repaired tiles, counted with them: DIR/mosaic.vrt.
std::string mosaic_vrt_of(const FillOptions &options);

} // namespace karven::fill
