#pragma once
// The tiles of a mosaic placed by their georeferencing into one grid, checked before any work:
// one coordinate system and cell size, cells on one lattice, no tile over another. The files the
// run writes, the VRT among them, are counted with the tiles' plan.
#include <string>
#include <vector>

#include "fill_options.h"
#include "tile_plan.h"

namespace karven::fill {

// Where a tile lies in the mosaic, in cells from its top-left corner.
struct TileWindow {
    int row = 0;
    int col = 0;
    int rows = 0;
    int cols = 0;
};

struct MosaicPlan {
    TilePlan tiles;                  // each tile's job, as a run of that tile alone would have it
    std::vector<TileWindow> windows; // one a tile
    int rows = 0;                    // the mosaic: the bounding box of the tiles
    int cols = 0;
    std::string vrt;                 // DIR/mosaic.vrt
    std::string error;               // a usage error (exit status 2), naming the tile
};

MosaicPlan plan_mosaic(const FillOptions &options);

} // namespace karven::fill
