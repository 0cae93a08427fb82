#include "guided_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <stdexcept>
#include <vector>

#include "cell_groups.h"
#include "group_solver.h"
#include "parallel.h"
#include "pit_filling.h"

namespace karven {
namespace {

constexpr double to_fill = -std::numeric_limits<double>::infinity();
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// Every row of the grid, in runs of rows on every core: work(first, last) for each run.
template <class Work>
void over_rows(const Grid<double> &grid, Work &&work)
{
    over_row_runs<char>(grid.rows(), grid.cells(), [&](int first, int last) {
        work(first, last);
        return char{0};
    });
}

// The marks spread to every cell within `reach` rows and `reach` columns of a marked one.
std::vector<char> spread(std::vector<char> marks, int rows, int cols, int reach)
{
    std::vector<char> along(marks.size(), 0);
    const auto at = [&](int i, int j) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j); };
    for (int i = 0; i < rows; i++)
        for (int j = 0, last = -reach - 1; j < cols + reach; j++) {
            if (j < cols && marks[at(i, j)])
                last = j;
            const int k = j - reach;
            if (k >= 0 && k < cols && last >= k - reach)
                along[at(i, k)] = 1;
        }
    std::fill(marks.begin(), marks.end(), char{0});
    for (int i = 0; i < rows; i++)
        for (int from = std::max(0, i - reach); from <= std::min(rows - 1, i + reach); from++)
            for (int j = 0; j < cols; j++)
                marks[at(i, j)] = static_cast<char>(marks[at(i, j)] | along[at(from, j)]);
    return marks;
}

// The farthest a stencil point lies from its centre, in steps along the rows and columns.
int stencil_steps(FillMethod method) { return method == FillMethod::harmonic ? 1 : 2; }

// Whether the guide has a value at every cell that the equations of group `g` read: its own cells
// and those within the stencil's reach (a cell outside the grid stands for the nearest grid cell),
// kept voids apart, which stand for no value in either fill.
bool guide_reaches(const CellGroups &groups, std::size_t g, const Grid<double> &grid, const Grid<double> &guide,
                   FillMethod method)
{
    const int steps = stencil_steps(method), rows = grid.rows(), cols = grid.cols();
    for (std::size_t k = groups.starts[g]; k < groups.starts[g + 1]; k++) {
        const int i = static_cast<int>(groups.cells[k] / cols), j = static_cast<int>(groups.cells[k] % cols);
        for (int di = -steps; di <= steps; di++)
            for (int dj = std::abs(di) - steps; dj <= steps - std::abs(di); dj++) {
                const int pi = std::clamp(i + di, 0, rows - 1), pj = std::clamp(j + dj, 0, cols - 1);
                if (!std::isnan(grid[pi][pj]) && !std::isfinite(guide[pi][pj]))
                    return false;
            }
    }
    return true;
}

} // namespace

GuidedFill guided_fill(Grid<double> &grid, Grid<double> guide, double pit_level, double input_min,
                       std::int64_t count_at_min, FillMethod method, unsigned workers, const SolveProgress &progress,
                       const StopCheck &stop)
{
    if (method == FillMethod::mean)
        throw std::invalid_argument("guided_fill: the passes are not a solved method");
    if (guide.rows() != grid.rows() || guide.cols() != grid.cols())
        throw std::invalid_argument("guided_fill: the guide's grid is not the grid's");
    const int rows = grid.rows(), cols = grid.cols();
    const CellGroups groups = group_cells_to_fill(grid, pit_level, stencil_steps(method));
    std::vector<std::size_t> every(groups.count());
    std::iota(every.begin(), every.end(), std::size_t{0});
    solving::check_group_memory(groups, every, method, cols);
    const auto row_of = [&](std::int64_t p) { return static_cast<int>(p / cols); };
    const auto col_of = [&](std::int64_t p) { return static_cast<int>(p % cols); };

    // The guide, its gaps near the groups filled from its own values by the same method. Kept
    // voids stay voids in it, as in the correction's grid, so that both see the same equations.
    std::vector<char> near(static_cast<std::size_t>(grid.cells()), 0);
    for (const std::int64_t p : groups.cells)
        near[static_cast<std::size_t>(p)] = 1;
    near = spread(std::move(near), rows, cols, 2 * stencil_steps(method));
    Grid<double> completed = std::move(guide);
    over_rows(grid, [&](int first, int last) {
        for (int i = first; i < last; i++)
            for (int j = 0; j < cols; j++) {
                const double v = completed[i][j];
                const bool gap = !std::isfinite(v) && near[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
                                                           static_cast<std::size_t>(j)];
                completed[i][j] = std::isnan(grid[i][j]) ? no_value : std::isfinite(v) ? v : gap ? to_fill : no_value;
            }
    });
    near = {};
    solve_fill(completed, to_fill, no_value, 0, method, workers, {}, stop);

    std::vector<char> guided(groups.count(), 0);
    std::int64_t guided_groups = 0, guided_cells = 0;
    for (std::size_t g = 0; g < groups.count(); g++)
        if (guide_reaches(groups, g, grid, completed, method)) {
            guided[g] = 1;
            guided_groups++;
            guided_cells += static_cast<std::int64_t>(groups.starts[g + 1] - groups.starts[g]);
        }

    // The correction: the differences between the grid and the guide where the grid holds, solved
    // in the guided groups; every other cell held, as the cells of the other groups, which no
    // equation of a guided group reads.
    Grid<double> correction(rows, cols);
    over_rows(grid, [&](int first, int last) {
        for (int i = first; i < last; i++)
            for (int j = 0; j < cols; j++) {
                const double v = grid[i][j], g = completed[i][j];
                correction[i][j] = std::isnan(v) ? no_value : !is_pit(v, pit_level) && std::isfinite(g) ? v - g : 0.0;
            }
    });
    std::vector<std::int64_t> guided_at;
    guided_at.reserve(static_cast<std::size_t>(guided_cells));
    for (std::size_t g = 0; g < groups.count(); g++)
        if (guided[g])
            for (std::size_t k = groups.starts[g]; k < groups.starts[g + 1]; k++)
                guided_at.push_back(groups.cells[k]);
    for (const std::int64_t p : guided_at)
        correction[row_of(p)][col_of(p)] = to_fill;
    const auto total = static_cast<std::int64_t>(groups.count());
    const SolvedFill corrected = solve_fill(
        correction, to_fill, no_value, 0, method, workers,
        [&](std::int64_t done, std::int64_t) {
            if (progress)
                progress(done, total);
        },
        stop);

    // The other groups filled without the guide, the guided ones held aside meanwhile.
    std::vector<double> before(guided_at.size());
    for (std::size_t k = 0; k < guided_at.size(); k++) {
        double &cell = grid[row_of(guided_at[k])][col_of(guided_at[k])];
        before[k] = cell;
        cell = std::numeric_limits<double>::infinity();
    }
    const auto put_back = [&](bool solved) {
        for (std::size_t k = 0; k < guided_at.size(); k++) {
            const int i = row_of(guided_at[k]), j = col_of(guided_at[k]);
            // A part with nothing to draw from keeps its cells, as in the unguided fill.
            const double c = correction[i][j];
            grid[i][j] = solved && c != to_fill ? completed[i][j] + c : before[k];
        }
    };
    SolvedFill unguided;
    try {
        if (guided_groups < total)
            unguided = solve_fill(
                grid, pit_level, no_value, 0, method, workers,
                [&](std::int64_t done, std::int64_t) {
                    if (progress)
                        progress(guided_groups + done, total);
                },
                stop);
    } catch (...) {
        put_back(false);
        throw;
    }
    put_back(true);

    GuidedFill result;
    result.fill = count_filled(grid, groups.cells, pit_level, input_min, count_at_min);
    result.fill.groups = total;
    result.fill.residual = std::max(corrected.residual, unguided.residual);
    result.guided_groups = guided_groups;
    return result;
}

} // namespace karven
