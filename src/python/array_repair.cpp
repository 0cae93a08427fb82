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
        ArrayRepair r;
        // The voids joined to the border are filled from its edge inward: counted, as karven-fill
        // counts them, so that an extrapolated margin is seen.
        const std::vector<bool> edge_voids =
            mark_voids_kept(grid, choices.nodata, {choices.keep_edge_voids, choices.max_distance, choices.max_void});
        r.census = take_elevation_census(grid);
        r.start = filling_start(r.census, choices.pits, choices.pit_level);
        const double pit_level = r.start.pit_level;
        if (restore)
            journal.save(grid, [&](double v) { return std::isfinite(v) && is_pit(v, pit_level); });
        PassReport report;
        if (between_passes)
            report = [&](std::int64_t, std::int64_t) { between_passes(); };
        r.method = choices.method;
        if (!r.start.any_pit) {
            // Nothing to repair: the array is complete as it is.
        } else if (choices.method == FillMethod::mean) {
            r.filling = fill_pits(grid, pit_level, r.start.input_min, r.start.count_at_min, report);
        } else {
            const SolveProgress solving = [&](std::int64_t, std::int64_t) {
                if (between_passes)
                    between_passes();
            };
            const StopCheck stop = [&] { // within a large group's solve too
                if (between_passes)
                    between_passes();
                return false;
            };
            const SolvedFill solved =
                choices.guide ? guided_fill(grid, guide_grid(*choices.guide), pit_level, r.start.input_min,
                                            r.start.count_at_min, choices.method, workers_here(), solving, stop)
                                    .fill
                              : solve_fill(grid, pit_level, r.start.input_min, r.start.count_at_min, choices.method,
                                           workers_here(), solving, stop);
            r.groups = solved.groups;
            r.filling.outcome = solved.lack_of_data ? FillOutcome::lack_of_data : FillOutcome::complete;
            r.filling.filled = solved.filled;
            r.filling.pits_left = solved.pits_left;
            r.filling.count_at_min = solved.count_at_min;
        }
        r.edge_voids_filled = count_above(grid, edge_voids, pit_level);
        if (r.filling.outcome != FillOutcome::complete)
            journal.restore(grid);
        return r;
    } catch (...) {
        journal.restore(grid);
        throw;
    }
}

} // namespace karven
