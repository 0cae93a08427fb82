#include "array_repair.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "parallel.h"

namespace karven {
namespace {

struct SavedCell {
    int row;
    int col;
    double value;
};

// The values of the cells that a repair may change, kept so that they can be put back: the
// voids, which the marking turns into -infinity or NaN, and the pits, which the filling changes.
// A pit is at or below the pit level, so only as many cells as there are pits and voids are kept.
class Journal {
public:
    template <class MayChange>
    void save(const Grid<double> &grid, MayChange may_change)
    {
        auto runs = over_row_runs<std::vector<SavedCell>>(grid.rows(), grid.cells(), [&](int first, int last) {
            std::vector<SavedCell> saved;
            for (int i = first; i < last; i++) {
                const double *row = grid[i];
                for (int j = 0; j < grid.cols(); j++)
                    if (may_change(row[j]))
                        saved.push_back({i, j, row[j]});
            }
            return saved;
        });
        for (auto &run : runs)
            runs_.push_back(std::move(run));
    }

    void restore(Grid<double> &grid) const noexcept
    {
        for (const auto &run : runs_)
            for (const SavedCell &c : run)
                grid[c.row][c.col] = c.value;
    }

private:
    std::vector<std::vector<SavedCell>> runs_;
};

// The guide's rows copied into a grid of the fill's own.
Grid<double> guide_grid(const ArrayRows &rows)
{
    Grid<double> grid(rows.rows, rows.cols);
    for (int i = 0; i < rows.rows; i++) {
        const double *from = rows.first_row + i * rows.row_step;
        std::copy(from, from + rows.cols, grid[i]);
    }
    return grid;
}

} // namespace

ArrayRepair repair_array(const ArrayRows &cells, const ArrayChoices &choices,
                         const std::function<void()> &between_passes)
{
    std::vector<double *> rows(static_cast<std::size_t>(cells.rows));
    for (int i = 0; i < cells.rows; i++)
        rows[static_cast<std::size_t>(i)] = cells.first_row + i * cells.row_step;
    Grid<double> grid = Grid<double>::borrowing(rows.data(), cells.rows, cells.cols);
    const bool restore = choices.restore_unless_complete;

    Journal journal;
    if (restore)
        journal.save(grid, [&](double v) { return is_void(v, choices.nodata); });
    try {
        GridRepairChoices given{choices.nodata, {choices.keep_edge_voids, choices.max_distance, choices.max_void},
                                choices.pits, choices.pit_level, choices.method, workers_here(), {}};
        if (choices.guide)
            given.guide = [&] { return guide_grid(*choices.guide); };
        GridRepairEvents events;
        if (restore)
            events.before_filling = [&](const ElevationCensus &, const FillingStart &start) {
                journal.save(grid, [&](double v) { return std::isfinite(v) && is_pit(v, start.pit_level); });
            };
        if (between_passes) {
            events.pass_done = [&](std::int64_t, std::int64_t) { between_passes(); };
            events.groups_solved = [&](std::int64_t, std::int64_t) { between_passes(); };
            events.stop = [&] { // within a large group's solve too
                between_passes();
                return false;
            };
        }
        const ArrayRepair r = repair_grid(grid, given, events);
        if (r.filling.outcome != FillOutcome::complete)
            journal.restore(grid);
        return r;
    } catch (...) {
        journal.restore(grid);
        throw;
    }
}

} // namespace karven
