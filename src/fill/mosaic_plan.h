#pragma once
// The tiles of a mosaic placed by their georeferencing into one grid, checked before any work:
// one coordinate system and cell size, cells on one lattice, no tile over another. The files the
// run writes, the VRT among them, are counted with the tiles' plan.
#include "fill_options.h"
#include "repair_plan.h"

namespace karven::fill {

MosaicPlan plan_mosaic(const FillOptions &options);

} // namespace karven::fill
