#pragma once
// The run report of karven-fill, one JSON object a line and input, and its progress for programs.
#include <string>

#include <vector>

#include "repair_plan.h"

namespace karven::fill {

// {"input": ..., "output": ..., "status": "written" | "lack_of_data" | "failed", "error": ...,
//  "rows", "cols", "min", "max", "count_at_min" (of the elevations), "voids", "kept_voids",
//  "pit_level", "passes", "cells_filled", "edge_voids_filled" (of them, voids joined to the
//  border), "cells_left", "seconds", "method", "pits" (the rule: "le0", "min", "level" or
//  "voids")}, with null for what the tile never reached; a line end after it.
std::string report_line(const RepairJob &job, const RepairReport &report);

// The report of a mosaic: each tile's line, then the mosaic's.
std::string mosaic_report_text(const MosaicPlan &plan, const std::vector<RepairReport> &tiles, const RepairReport &mosaic);

// One JSON object and a line end, for --progress json: {"input": ..., "step": ..., "done": N,
// "total": N or null, "unit": ..., "left": N (the passes only), "text": ...}, the text as shown in
// place, or `text`.
std::string progress_json(const ProgressStep &step);
std::string progress_json(const ProgressStep &step, const std::string &text);

// A JSON string: quotes, backslashes and control characters escaped, bytes that are not UTF-8 as
// U+FFFD, so that any file name makes a valid line.
std::string json_string(const std::string &text);

} // namespace karven::fill
