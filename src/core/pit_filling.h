#pragma once
// Iterative pit filling. A pit is a cell at or below the pit level; each pass visits every cell
// once in a fixed order (the four corners, the top row, the bottom row, the left column, the right
// column, then the interior row by row) and replaces every pit that has a neighbour above the pit
// level by the mean of those neighbours, stored at once so that later visits see it. Passes go on
// until no cell is left at the input minimum, or until a pass leaves that count unchanged. A NaN
// cell is neither a pit nor a valid neighbour: it is left as it is (a void to be kept).
#include <cstdint>
#include <functional>

#include "grid.h"
#include "parallel.h"

namespace karven {

enum class FillOutcome {
    complete,     // no cell is left at the input minimum
    lack_of_data, // a pass left as many cells at the minimum as the pass before
};

struct FillResult {
    FillOutcome outcome = FillOutcome::complete;
    std::int64_t passes = 0;
    std::int64_t stores = 0;        // new values stored, a cell counted once per store
    std::int64_t filled = 0;        // pits that ended above the pit level
    std::int64_t pits_left = 0;     // cells still at or below the pit level
    std::int64_t count_at_min = 0;  // cells at the input minimum after the last pass
};

// Told after every pass: the passes so far and the cells left at the input minimum.
using PassReport = std::function<void(std::int64_t passes, std::int64_t count_at_min)>;

// Fills `grid` (at least 2 x 2) in place. `count_at_min` is the number of cells equal to
// `input_min` before the first pass. Only the pits that can change are visited, so a pass costs
// time in proportion to the filling front, not to the grid; the result is the same, bit for bit, as
// visiting every cell of every pass. A large grid's first pass runs on `workers` threads.
FillResult fill_pits(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min,
                     const PassReport &report = {}, unsigned workers = workers_here());

} // namespace karven
