#pragma once
// The repair of an array of doubles that belongs to the caller (a numpy array): the same voids,
// census and filling as karven-fill's, on the array's own memory, row by row.
#include <cstdint>
#include <functional>
#include <optional>

#include "grid_repair.h"
#include "voids.h"

namespace karven {

// Rows of `cols` doubles, the first at `first_row`, each `row_step` doubles after the one before
// (negative for rows taken in reverse); no two rows overlap.
struct ArrayRows {
    double *first_row = nullptr;
    int rows = 0;
    int cols = 0;
    std::int64_t row_step = 0;
};

struct ArrayChoices {
    std::optional<double> nodata;
    PitRule pits = PitRule::at_or_below_zero;
    double pit_level = 0.0; // for PitRule::level
    bool keep_edge_voids = false;
    std::optional<std::int64_t> max_distance; // voids farther from every valid cell are kept
    std::optional<std::int64_t> max_void;     // components of more voids are kept
    FillMethod method = FillMethod::mean; // the passes, or a solved fill
    // A second DEM on the same cells (NaN where it has no value), whose shape a solved fill
    // follows (guided_fill); read, never changed.
    std::optional<ArrayRows> guide;
    // The cells are the caller's own: when the repair does not complete (a lack of data, or an
    // exception), every cell it changed is given back its value, bit for bit.
    bool restore_unless_complete = false;
};

// The array's census, pit level and filling, as a file's repair reports them.
using ArrayRepair = GridRepair;

// Repairs the rows in place: voids marked, census taken, pits filled (by the passes or a solved
// fill); kept voids are left NaN. A
// large grid is scanned and filled on the workers of this thread (workers_here()).
// A lack of data is in the result's filling outcome. `between_passes` is told after every pass
// and may throw to stop the repair.
ArrayRepair repair_array(const ArrayRows &cells, const ArrayChoices &choices,
                         const std::function<void()> &between_passes = {});

} // namespace karven
