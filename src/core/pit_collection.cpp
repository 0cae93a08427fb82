// collect_pits: the set of listed pit components of a window of a whole grid, each cell with the
// neighbours of its kind in the whole grid.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "cell_filling.h"
#include "pit_filling.h"

namespace karven {
namespace {

std::string whole_cell(const GridPlace &place, int row, int col)
{
    return "(row " + std::to_string(std::int64_t{place.row} + row) + ", column " +
           std::to_string(std::int64_t{place.col} + col) + ")";
}

void check_place(const Grid<double> &grid, const GridPlace &place)
{
    if (place.whole_rows < 2 || place.whole_cols < 2)
        throw std::invalid_argument("a whole grid of " + std::to_string(place.whole_rows) + " x " +
                                    std::to_string(place.whole_cols) + " cells is too small to fill: 2 x 2 at least");
    if (place.row < 0 || place.col < 0 || std::int64_t{place.row} + grid.rows() > place.whole_rows ||
        std::int64_t{place.col} + grid.cols() > place.whole_cols)
        throw std::invalid_argument("a grid of " + std::to_string(grid.rows()) + " x " + std::to_string(grid.cols()) +
                                    " cells at row " + std::to_string(place.row) + ", column " +
                                    std::to_string(place.col) + " does not lie in the whole grid of " +
                                    std::to_string(place.whole_rows) + " x " + std::to_string(place.whole_cols));
}

// The index of each listed cell, found from its row and column: the cells of every row the list
// spans, by column. The lookups of one cell's neighbours and of the next cell's are a column or so
// apart, so each row remembers where its last one was found and looks around it first.
class ListedCells {
public:
    explicit ListedCells(const std::vector<CellPosition> &cells) : entries_(cells.size())
    {
        if (cells.empty())
            return;
        int last_row = first_row_ = cells[0].row;
        for (const CellPosition &c : cells) {
            first_row_ = std::min(first_row_, c.row);
            last_row = std::max(last_row, c.row);
        }
        const auto rows = static_cast<std::size_t>(last_row - first_row_ + 1);
        starts_.assign(rows + 1, 0);
        for (const CellPosition &c : cells)
            starts_[row_of(c.row) + 1]++;
        for (std::size_t r = 0; r < rows; r++)
            starts_[r + 1] += starts_[r];
        std::vector<std::size_t> fill(starts_.begin(), starts_.end() - 1);
        for (std::size_t k = 0; k < cells.size(); k++)
            entries_[fill[row_of(cells[k].row)]++] = {cells[k].col, static_cast<std::uint32_t>(k)};
        // A row of the interior comes in column order, but the ends of a row on the whole grid's
        // left and right columns come before it, and the whole grid's corners before its top and
        // bottom rows.
        const auto by_column = [](const Entry &a, const Entry &b) { return a.col < b.col; };
        for (std::size_t r = 0; r < rows; r++) {
            const auto from = entries_.begin() + static_cast<std::ptrdiff_t>(starts_[r]);
            const auto to = entries_.begin() + static_cast<std::ptrdiff_t>(starts_[r + 1]);
            if (!std::is_sorted(from, to, by_column))
                std::sort(from, to, by_column);
        }
        last_.assign(starts_.begin(), starts_.end() - 1);
    }

    static constexpr std::uint32_t none = PitCells::max_cells;

    std::uint32_t find(int row, int col)
    {
        if (row < first_row_ || row - first_row_ >= static_cast<int>(last_.size()))
            return none;
        const std::size_t r = row_of(row);
        const std::size_t from = starts_[r], to = starts_[r + 1];
        std::size_t at = last_[r];
        for (std::size_t near = at > from ? at - 1 : from; near < std::min(to, at + 3); near++)
            if (entries_[near].col == col)
                return found(r, near);
        const auto it = std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(from),
                                         entries_.begin() + static_cast<std::ptrdiff_t>(to), col,
                                         [](const Entry &e, int c) { return e.col < c; });
        at = static_cast<std::size_t>(it - entries_.begin());
        return at < to && entries_[at].col == col ? found(r, at) : none;
    }

private:
    struct Entry {
        int col;
        std::uint32_t index;
    };

    std::size_t row_of(int row) const { return static_cast<std::size_t>(row - first_row_); }

    std::uint32_t found(std::size_t r, std::size_t at)
    {
        last_[r] = at;
        return entries_[at].index;
    }

    int first_row_ = 0;
    std::vector<std::size_t> starts_; // [r]: the first entry of row first_row_ + r
    std::vector<Entry> entries_;
    std::vector<std::size_t> last_; // [r]: the entry of that row found last
};

// How many cells ahead the rows of a cell are asked for.
constexpr std::size_t prefetch_distance = 16;

} // namespace

PitCells collect_pits(const Grid<double> &grid, const std::vector<CellPosition> &cells, double pit_level,
                      GridPlace place)
{
    check_place(grid, place);
    if (cells.size() > PitCells::max_cells)
        throw std::invalid_argument(std::to_string(cells.size()) + " pits listed: a set holds at most " +
                                    std::to_string(PitCells::max_cells));
    const VisitingOrder whole(place.whole_rows, place.whole_cols);
    std::uint64_t previous_rank = 0;
    for (std::size_t k = 0; k < cells.size(); k++) {
        const CellPosition c = cells[k];
        if (c.row < 0 || c.row >= grid.rows() || c.col < 0 || c.col >= grid.cols())
            throw std::invalid_argument("listed pit " + std::to_string(k) + " at row " + std::to_string(c.row) +
                                        ", column " + std::to_string(c.col) + " lies outside the grid of " +
                                        std::to_string(grid.rows()) + " x " + std::to_string(grid.cols()));
        const std::uint64_t rank = whole.rank(place.row + c.row, place.col + c.col);
        if (k > 0 && rank <= previous_rank)
            throw std::invalid_argument("the listed pit " + whole_cell(place, c.row, c.col) +
                                        (rank == previous_rank ? " is listed twice" : " comes out of the visiting order"));
        previous_rank = rank;
    }

    ListedCells listed(cells);
    PitCells set;
    set.reserve(cells.size());
    for (std::size_t k = 0; k < cells.size(); k++) {
        // Pits far apart are each a wait for memory: the rows of a cell to come are asked for
        // ahead of it.
        if (k + prefetch_distance < cells.size()) {
            const CellPosition ahead = cells[k + prefetch_distance];
            for (int i = std::max(0, ahead.row - 1); i <= std::min(grid.rows() - 1, ahead.row + 1); i++)
                __builtin_prefetch(grid[i] + ahead.col);
        }
        const CellPosition c = cells[k];
        if (!is_pit(grid[c.row][c.col], pit_level))
            throw std::invalid_argument("the listed cell " + whole_cell(place, c.row, c.col) + " is no pit");
        set.add_cell(grid[c.row][c.col]);
        for (const Offset n : neighbours_of(whole.kind(place.row + c.row, place.col + c.col))) {
            const int i = c.row + n.di, j = c.col + n.dj;
            if (i < 0 || i >= grid.rows() || j < 0 || j >= grid.cols())
                throw std::invalid_argument("the neighbour " + whole_cell(place, i, j) + " of the listed pit " +
                                            whole_cell(place, c.row, c.col) + " lies outside the grid");
            const double v = grid[i][j];
            if (is_pit(v, pit_level)) {
                const std::uint32_t index = listed.find(i, j);
                if (index == ListedCells::none)
                    throw std::invalid_argument("the pit " + whole_cell(place, i, j) + " next to the listed pit " +
                                                whole_cell(place, c.row, c.col) +
                                                " is not listed: the list must hold whole components");
                set.add_neighbour_cell(index);
            } else if (above_pit_level(v, pit_level)) {
                set.add_neighbour_value(v);
            } // else a NaN, which counts for nothing
        }
    }
    return set;
}

} // namespace karven
