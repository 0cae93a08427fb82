#pragma once
// From the options to one job for each input: formats, names, units. Problems of the command
// line itself (a name without a format, an output that exists) are found here, before any work.
#include <string>
#include <vector>

#include "fill_options.h"
#include "tile_repair.h"

namespace karven::fill {

struct TilePlan {
    std::vector<TileJob> jobs;
    std::string error; // a usage error (exit status 2), naming the option or the file
};

TilePlan plan_tiles(const FillOptions &options);

} // namespace karven::fill
