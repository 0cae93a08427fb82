#include "cell_groups.h"

#include <algorithm>
#include <numeric>

#include "parallel.h"
#include "pit_filling.h"

namespace karven {
namespace {

// Union by index with path halving: the smaller index stays the root, so that a group's root is
// its first cell and the groups come out in the order of the rows.
struct Unions {
    std::vector<std::int64_t> parent;

    explicit Unions(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::int64_t{0}); }

    std::int64_t root(std::int64_t k)
    {
        while (parent[static_cast<std::size_t>(k)] != k) {
            auto &p = parent[static_cast<std::size_t>(k)];
            p = parent[static_cast<std::size_t>(p)];
            k = p;
        }
        return k;
    }

    void join(std::int64_t a, std::int64_t b)
    {
        a = root(a);
        b = root(b);
        if (a == b)
            return;
        if (a < b)
            parent[static_cast<std::size_t>(b)] = a;
        else
            parent[static_cast<std::size_t>(a)] = b;
    }
};

} // namespace

CellGroups group_cells_to_fill(const Grid<double> &grid, double pit_level, int reach)
{
    const int rows = grid.rows(), cols = grid.cols();
    // The columns of the cells to fill, row by row, found on every core.
    const auto found = over_row_runs<std::vector<std::int64_t>>(rows, grid.cells(), [&](int first, int last) {
        std::vector<std::int64_t> positions;
        for (int i = first; i < last; i++) {
            const double *row = grid[i];
            for (int j = 0; j < cols; j++)
                if (is_pit(row[j], pit_level))
                    positions.push_back(std::int64_t{i} * cols + j);
        }
        return positions;
    });
    std::vector<std::int64_t> cells;
    for (const auto &part : found)
        cells.insert(cells.end(), part.begin(), part.end());

    // Where each row's cells begin among them.
    std::vector<std::size_t> row_start(static_cast<std::size_t>(rows) + 1, 0);
    for (const std::int64_t p : cells)
        row_start[static_cast<std::size_t>(p / cols) + 1]++;
    for (int i = 0; i < rows; i++)
        row_start[static_cast<std::size_t>(i) + 1] += row_start[static_cast<std::size_t>(i)];

    Unions unions(cells.size());
    for (std::size_t k = 0; k < cells.size(); k++) {
        const auto i = static_cast<int>(cells[k] / cols);
        const auto j = static_cast<int>(cells[k] % cols);
        // The cells before this one in its own row, then those of the rows above, within reach.
        for (std::size_t m = k; m > row_start[static_cast<std::size_t>(i)] && cells[m - 1] >= cells[k] - reach;)
            unions.join(static_cast<std::int64_t>(--m), static_cast<std::int64_t>(k));
        for (int above = std::max(0, i - reach); above < i; above++) {
            const auto begin = cells.begin() + static_cast<std::ptrdiff_t>(row_start[static_cast<std::size_t>(above)]);
            const auto end = cells.begin() + static_cast<std::ptrdiff_t>(row_start[static_cast<std::size_t>(above) + 1]);
            const std::int64_t row_begin = std::int64_t{above} * cols;
            for (auto m = std::lower_bound(begin, end, row_begin + std::max(0, j - reach));
                 m != end && *m <= row_begin + std::min(cols - 1, j + reach); ++m)
                unions.join(static_cast<std::int64_t>(m - cells.begin()), static_cast<std::int64_t>(k));
        }
    }

    std::vector<std::size_t> roots(cells.size());
    for (std::size_t k = 0; k < cells.size(); k++)
        roots[k] = static_cast<std::size_t>(unions.root(static_cast<std::int64_t>(k)));
    return gather_groups(cells, roots);
}

CellGroups gather_groups(const std::vector<std::int64_t> &cells, const std::vector<std::size_t> &roots)
{
    // Each group takes the number of its root, in the order of the roots, then its cells in order.
    std::vector<std::size_t> group_of(cells.size()), sizes;
    for (std::size_t k = 0; k < cells.size(); k++) {
        if (roots[k] == k) {
            group_of[k] = sizes.size();
            sizes.push_back(0);
        } else {
            group_of[k] = group_of[roots[k]];
        }
        sizes[group_of[k]]++;
    }
    CellGroups groups;
    groups.starts.assign(sizes.size() + 1, 0);
    for (std::size_t g = 0; g < sizes.size(); g++)
        groups.starts[g + 1] = groups.starts[g] + sizes[g];
    groups.cells.resize(cells.size());
    std::vector<std::size_t> next(groups.starts.begin(), groups.starts.end() - 1);
    for (std::size_t k = 0; k < cells.size(); k++)
        groups.cells[next[group_of[k]]++] = cells[k];
    return groups;
}

} // namespace karven
