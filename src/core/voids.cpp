/*
 * Readies a grid for the filling and works out where the filling starts. Voids are marked first,
 * as NaN when kept and -infinity when to be filled; the census relies on that marking to tell them
 * from elevations, and the starting minimum, its count and the pit level follow from the census.
 * The flags of the voids at the border are returned by the marking, so that those filled can be
 * counted later. Several passes work on runs of rows, where each run returns a result of its own
 * and the results are joined afterwards.
 */
#include "voids.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "census.h"
#include "parallel.h"
#include "pit_filling.h"

namespace karven {

// Found by a walk from the border's voids, a run of a row at a time: each run reached is taken
// whole, and the rows above and below it are looked at from a cell before it to a cell after it.
// A border without voids, the usual case, costs no flags.
std::vector<bool> find_edge_voids(const Grid<double> &grid, std::optional<double> nodata)
{
    const int rows = grid.rows(), cols = grid.cols();
    // The columns leave out the corners, which the rows have visited. In a grid of a single row or
    // column some cells come twice, which does no harm: the walk passes over what it has reached.
    const auto on_border = [&](const auto &visit) {
        for (int j = 0; j < cols; j++) {
            visit(0, j);
            visit(rows - 1, j);
        }
        for (int i = 1; i < rows - 1; i++) {
            visit(i, 0);
            visit(i, cols - 1);
        }
    };
    bool any = false;
    on_border([&](int i, int j) { any = any || is_void(grid[i][j], nodata); });
    if (!any)
        return {};
    std::vector<bool> reached(static_cast<std::size_t>(grid.cells()), false);
    const auto at = [cols](int i, int j) {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
    };
    const auto open = [&](int i, int j) { return !reached[at(i, j)] && is_void(grid[i][j], nodata); };
    std::vector<std::pair<int, int>> seeds;
    const auto walk_from = [&](int i0, int j0) {
        if (!open(i0, j0))
            return;
        seeds.emplace_back(i0, j0);
        while (!seeds.empty()) {
            const auto [i, j] = seeds.back();
            seeds.pop_back();
            if (!open(i, j))
                continue; // reached since it was seen
            int first = j, last = j;
            // Widened both ways from the seed, so a run of voids in a row is reached whole,
            // wherever in it the seed lies.
            while (first > 0 && open(i, first - 1))
                first--;
            while (last < cols - 1 && open(i, last + 1))
                last++;
            for (int c = first; c <= last; c++)
                reached[at(i, c)] = true;
            for (const int ni : {i - 1, i + 1}) {
                if (ni < 0 || ni >= rows)
                    continue;
                bool in_run = false; // a seed for each run of open cells beside this one
                // The extra cell at each end takes in diagonal neighbours: a run over columns 3 to
                // 5 looks at columns 2 to 6, limited to the grid.
                for (int c = std::max(0, first - 1); c <= std::min(cols - 1, last + 1); c++) {
                    const bool o = open(ni, c);
                    // One seed is enough for neighbouring open cells, as the walk widens it again.
                    // With columns 2, 3 and 5 open, only 2 and 5 are pushed.
                    if (o && !in_run)
                        seeds.emplace_back(ni, c);
                    in_run = o;
                }
            }
        }
    };
    on_border(walk_from);
    return reached;
}

VoidCount mark_voids(Grid<double> &grid, std::optional<double> nodata, bool keep_edge)
{
    // Found before the cells are rewritten. An empty vector means that nothing is kept, either
    // because it was not asked for or because the border has no void, and is never indexed.
    const std::vector<bool> kept = keep_edge ? find_edge_voids(grid, nodata) : std::vector<bool>{};
    const bool any_kept = !kept.empty();
    const auto runs = over_row_runs<VoidCount>(grid.rows(), grid.cells(), [&](int first, int last) {
        VoidCount count;
        for (int i = first; i < last; i++) {
            double *row = grid[i];
            // The flags are stored row by row, so a run that starts at a later row computes its
            // place from the row number and shares no running index with other runs.
            std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(grid.cols());
            for (int j = 0; j < grid.cols(); j++, k++) {
                if (!is_void(row[j], nodata))
                    continue;
                if (any_kept && kept[k]) {
                    row[j] = std::numeric_limits<double>::quiet_NaN();
                    count.kept++;
                } else {
                    row[j] = -std::numeric_limits<double>::infinity();
                    count.to_fill++;
                }
            }
        }
        return count;
    });
    VoidCount all;
    for (const VoidCount &r : runs) {
        all.to_fill += r.to_fill;
        all.kept += r.kept;
    }
    return all;
}

std::vector<bool> mark_voids_kept(Grid<double> &grid, std::optional<double> nodata, const VoidKeeping &keeping)
{
    if (!keeping.by_size_or_distance()) {
        // With the edge rule, the voids joined to the border all become NaN and none of them can
        // be filled later, so there are no flags to return.
        std::vector<bool> edge = keeping.edge ? std::vector<bool>{} : find_edge_voids(grid, nodata);
        mark_voids(grid, nodata, keeping.edge);
        return edge;
    }
    VoidMarks marks = mark_kept_voids(grid, nodata, keeping);
    // The move is written out because a member inside a conditional expression would otherwise be
    // copied, at a flag a cell.
    return keeping.edge ? std::vector<bool>{} : std::move(marks.at_border);
}

std::int64_t count_above(const Grid<double> &grid, const std::vector<bool> &cells, double pit_level)
{
    // Empty flags stand for no cells at all, so the loop below may index them for every cell of
    // the grid.
    if (cells.empty())
        return 0;
    const auto runs = over_row_runs<std::int64_t>(grid.rows(), grid.cells(), [&](int first, int last) {
        std::int64_t count = 0;
        for (int i = first; i < last; i++) {
            const double *row = grid[i];
            std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(grid.cols());
            for (int j = 0; j < grid.cols(); j++, k++)
                count += cells[k] && above_pit_level(row[j], pit_level);
        }
        return count;
    });
    std::int64_t all = 0;
    for (const std::int64_t count : runs)
        all += count;
    return all;
}

std::int64_t count_pits(const Grid<double> &grid, double pit_level)
{
    std::int64_t pits = 0;
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++)
            pits += is_pit(grid[i][j], pit_level);
    return pits;
}

// Needs a marked grid: only NaN and -infinity are set apart here, and a +infinity left from the
// input would be taken for an elevation. The extremes of the runs are gathered in the order of the
// runs and joined by in_turn, while the plain counts are simply added.
ElevationCensus take_elevation_census(const Grid<double> &grid)
{
    struct Run {
        Extremes elevations;
        std::int64_t voids = 0;
        std::int64_t kept = 0;
        std::int64_t at_or_below_zero = 0;
    };
    const auto runs = over_row_runs<Run>(grid.rows(), grid.cells(), [&](int first, int last) {
        Run r;
        for (int i = first; i < last; i++) {
            const double *row = grid[i];
            for (int j = 0; j < grid.cols(); j++) {
                const double v = row[j];
                if (std::isnan(v))
                    r.kept++;
                else if (std::isinf(v) && v < 0)
                    r.voids++;
                else {
                    r.elevations.see(v);
                    r.at_or_below_zero += v <= 0.0;
                }
            }
        }
        return r;
    });
    ElevationCensus all;
    std::vector<Extremes> elevations;
    for (const Run &r : runs) {
        all.voids += r.voids;
        all.kept += r.kept;
        all.at_or_below_zero += r.at_or_below_zero;
        elevations.push_back(r.elevations);
    }
    const Extremes e = in_turn(elevations);
    all.any_elevation = e.any;
    // Assigns the base part alone, so the void counts already summed in the derived part stay.
    static_cast<Census &>(all) = census_of(e);
    return all;
}

// Under the lowest rule, a grid with voids to fill has an input_min of -infinity and so gets the
// same level as under the voids rule. The rule for zero leaves the switch and takes the 0.0 at the
// end.
double pit_level_of(PitRule rule, double level, double input_min)
{
    switch (rule) {
    case PitRule::at_or_below_zero:
        break;
    case PitRule::lowest:
        return input_min;
    case PitRule::level:
        return level;
    case PitRule::voids:
        return -HUGE_VAL;
    }
    return 0.0;
}

FillingStart filling_start(const ElevationCensus &census, PitRule rule, double level)
{
    FillingStart start;
    // With 3 voids to fill and a lowest elevation of 12.5 found twice, the minimum is -infinity
    // and its count 3, not 12.5 and 2.
    start.input_min = census.voids > 0 ? -HUGE_VAL : census.min;
    start.count_at_min = census.voids > 0 ? census.voids : census.count_at_min;
    // Comes after input_min is set, because the lowest rule returns it as the level.
    start.pit_level = pit_level_of(rule, level, start.input_min);
    // The count is tested first: when no cell stands at the minimum there is nothing to repair,
    // whatever input_min holds. Without voids, a minimum of 3 against a level of 0 is no pit
    // either.
    start.any_pit = start.count_at_min > 0 && is_pit(start.input_min, start.pit_level);
    return start;
}

// Belongs after the last step that tells kept voids from elevations: once a finite value is
// written, the census would count these cells as elevations.
void write_kept_voids_as(Grid<double> &grid, double value)
{
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++)
            if (std::isnan(grid[i][j]))
                grid[i][j] = value;
}

} // namespace karven
