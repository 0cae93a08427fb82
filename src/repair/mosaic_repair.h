#pragma once
// A mosaic repaired tile by tile, its tiles written back each under its own output with the VRT
// over them: the same values, passes and census as a run over the uncut grid.
#include "mosaic_tilewise.h"

namespace karven::fill {

// A failure of a file, of memory or of the fill is in the mosaic's report, and leaves no tile's output.
MosaicReports repair_mosaic(const MosaicPlan &plan, const RepairProgress &progress = {}, const ReportText &report_text = {});

} // namespace karven::fill
