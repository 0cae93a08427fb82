#include "voids.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "parallel.h"

namespace karven {
namespace {

// The voids joined to the border through voids, found by a walk from the border's voids.
std::vector<bool> edge_voids(const Grid<double> &grid, const std::optional<double> &nodata)
{
    const int rows = grid.rows(), cols = grid.cols();
    std::vector<bool> reached(static_cast<std::size_t>(grid.cells()), false);
    std::vector<std::pair<int, int>> stack;
    const auto reach = [&](int i, int j) {
        const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
        if (reached[k] || !is_void(grid[i][j], nodata))
            return;
        reached[k] = true;
        stack.emplace_back(i, j);
    };
    for (int j = 0; j < cols; j++) {
        reach(0, j);
        reach(rows - 1, j);
    }
    for (int i = 1; i < rows - 1; i++) {
        reach(i, 0);
        reach(i, cols - 1);
    }
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        for (int ni = std::max(0, i - 1); ni <= std::min(rows - 1, i + 1); ni++)
            for (int nj = std::max(0, j - 1); nj <= std::min(cols - 1, j + 1); nj++)
                reach(ni, nj);
    }
    return reached;
}

} // namespace

VoidCount mark_voids(Grid<double> &grid, std::optional<double> nodata, bool keep_edge, unsigned workers)
{
    const std::vector<bool> kept = keep_edge ? edge_voids(grid, nodata) : std::vector<bool>{};
    const auto runs = over_row_runs<VoidCount>(grid.rows(), grid.cells(), [&](int first, int last) {
        VoidCount count;
        for (int i = first; i < last; i++) {
            double *row = grid[i];
            std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(grid.cols());
            for (int j = 0; j < grid.cols(); j++, k++) {
                if (!is_void(row[j], nodata))
                    continue;
                if (keep_edge && kept[k]) {
                    row[j] = std::numeric_limits<double>::quiet_NaN();
                    count.kept++;
                } else {
                    row[j] = -std::numeric_limits<double>::infinity();
                    count.to_fill++;
                }
            }
        }
        return count;
    }, workers);
    VoidCount all;
    for (const VoidCount &r : runs) {
        all.to_fill += r.to_fill;
        all.kept += r.kept;
    }
    return all;
}

ElevationCensus take_elevation_census(const Grid<double> &grid, unsigned workers)
{
    const auto runs = over_row_runs<ElevationCensus>(grid.rows(), grid.cells(), [&](int first, int last) {
        ElevationCensus c;
        for (int i = first; i < last; i++) {
            const double *row = grid[i];
            for (int j = 0; j < grid.cols(); j++) {
                const double v = row[j];
                if (std::isnan(v)) {
                    c.kept++;
                } else if (std::isinf(v) && v < 0) {
                    c.voids++;
                } else if (!c.any_elevation) {
                    c.any_elevation = true;
                    c.min = c.max = v;
                    c.count_at_min = 1;
                } else {
                    if (v < c.min) {
                        c.min = v;
                        c.count_at_min = 1;
                    } else if (v == c.min) {
                        c.count_at_min++;
                    }
                    if (v > c.max)
                        c.max = v;
                }
            }
        }
        return c;
    }, workers);
    // Taken in the order of the rows: among equal extremes the first cell's is kept.
    ElevationCensus all;
    for (const ElevationCensus &r : runs) {
        all.voids += r.voids;
        all.kept += r.kept;
        if (!r.any_elevation)
            continue;
        if (!all.any_elevation) {
            all.any_elevation = true;
            all.min = r.min;
            all.max = r.max;
            continue;
        }
        if (r.min < all.min)
            all.min = r.min;
        if (r.max > all.max)
            all.max = r.max;
    }
    for (const ElevationCensus &r : runs)
        if (r.any_elevation && r.min == all.min)
            all.count_at_min += r.count_at_min;
    return all;
}

FillingStart filling_start(const ElevationCensus &census, PitRule rule, double level)
{
    FillingStart start;
    start.input_min = census.voids > 0 ? -HUGE_VAL : census.min;
    start.count_at_min = census.voids > 0 ? census.voids : census.count_at_min;
    start.pit_level = rule == PitRule::level ? level : rule == PitRule::lowest ? start.input_min : 0.0;
    return start;
}

void write_kept_voids_as(Grid<double> &grid, double value)
{
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++)
            if (std::isnan(grid[i][j]))
                grid[i][j] = value;
}

} // namespace karven
