#pragma once
// karven-fill's words for the progress a repair tells: the line shown in place, and the names
// that --progress json gives programs.
#include <string>

#include "progress_events.h"

namespace karven::fill {

// "reading", "joining the tiles", "checking the output's cells", ...
const char *step_name(RepairStep step);

// "lines", "passes", ...; empty for a step told whole.
const char *counted_name(Counted unit);

// As shown in place: "filling: pass 3, 120 voids left", "writing: line 200 of 1000",
// "summarising: 3 of 8 tiles, 41.2 million cells a second", "writing mosaic.vrt".
std::string progress_text(const ProgressEvent &event);

} // namespace karven::fill
