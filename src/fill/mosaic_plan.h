#pragma once
// The tiles of a mosaic placed by their georeferencing into one grid, checked before any work:
// one coordinate system and cell size, cells on one lattice, no tile over another. The files the
// run writes, the VRT among them, are counted with the tiles' plan.
#include <optional>
#include <string>
#include <vector>

#include "fill_options.h"
#include "mosaic_tiles.h"
#include "relief.h"
#include "tile_plan.h"

namespace karven::fill {

using karven::TileWindow;

struct MosaicPlan {
    TilePlan tiles;                  // each tile's job, as a run of that tile alone would have it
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

MosaicPlan plan_mosaic(const FillOptions &options);

} // namespace karven::fill
