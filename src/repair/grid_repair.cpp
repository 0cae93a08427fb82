#include "grid_repair.h"

#include "guided_fill.h"
#include "voids.h"

namespace karven {

GridRepair repair_grid(Grid<double> &grid, const GridRepairChoices &choices, const GridRepairEvents &events)
{
    GridRepair r;
    // The voids joined to the border are filled from one side alone, the grid's: an extrapolation,
    // which the report counts so that a filled margin is seen.
    const std::vector<bool> edge_voids = mark_voids_kept(grid, choices.nodata, choices.keeping);
    r.census = take_elevation_census(grid);
    r.start = filling_start(r.census, choices.pits, choices.pit_level);
    r.method = choices.method;
    if (events.before_filling)
        events.before_filling(r.census, r.start);
    const FillingStart &start = r.start;
    if (!start.any_pit) {
        // Nothing to repair: the grid is complete as it is.
    } else if (choices.method == FillMethod::mean) {
        r.filling =
            fill_pits(grid, start.pit_level, start.input_min, start.count_at_min, events.pass_done, choices.workers);
    } else {
        const SolvedFill solved =
            choices.guide ? guided_fill(grid, choices.guide(), start.pit_level, start.input_min, start.count_at_min,
                                        choices.method, choices.workers, events.groups_solved, events.stop)
                                .fill
                          : solve_fill(grid, start.pit_level, start.input_min, start.count_at_min, choices.method,
                                       choices.workers, events.groups_solved, events.stop);
        r.groups = solved.groups;
        r.filling.outcome = solved.lack_of_data ? FillOutcome::lack_of_data : FillOutcome::complete;
        r.filling.filled = solved.filled;
        r.filling.pits_left = solved.pits_left;
        r.filling.count_at_min = solved.count_at_min;
    }
    r.edge_voids_filled = count_above(grid, edge_voids, start.pit_level);
    return r;
}

} // namespace karven
