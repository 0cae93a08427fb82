#pragma once
// From the options to one job for each input: formats, names, units. Problems of the command
// line itself (a name without a format, an output that exists) are found here, before any work.
// Every file the run will write or remove (outputs, their descriptors, headers, projections and
// the files GDAL writes beside them, previews, the report) is counted here: none may be an input
// or one of its files, none may be counted twice, and one that exists needs --overwrite.
#include <string>
#include <vector>

#include "fill_options.h"
#include "repair_plan.h"

namespace karven::fill {

JobPlan plan_jobs(const FillOptions &options);

// The VRT that --mosaic writes over the repaired tiles, counted with them: DIR/mosaic.vrt.
std::string mosaic_vrt_of(const FillOptions &options);

} // namespace karven::fill
