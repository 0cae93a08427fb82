// collect_pits: the set of listed pit components of a window of a whole grid, each cell with the
// neighbours of its kind in the whole grid.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "cell_filling.h"
#include "errors.h"
#include "first_touch.h"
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
        throw InternalError("a whole grid of " + std::to_string(place.whole_rows) + " x " +
                                    std::to_string(place.whole_cols) + " cells is too small to fill: 2 x 2 at least");
    if (place.row < 0 || place.col < 0 || std::int64_t{place.row} + grid.rows() > place.whole_rows ||
        std::int64_t{place.col} + grid.cols() > place.whole_cols)
        throw InternalError("a grid of " + std::to_string(grid.rows()) + " x " + std::to_string(grid.cols()) +
                                    " cells at row " + std::to_string(place.row) + ", column " +
                                    std::to_string(place.col) + " does not lie in the whole grid of " +
                                    std::to_string(place.whole_rows) + " x " + std::to_string(place.whole_cols));
}

// The index of each listed cell, found from its row and column: the cells of every row the list
// spans, by column. Pits lie in runs along a row, which are runs of the list too, so a row looks
// first where the column it is asked for would be in the run of the last one it found.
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
        rows_.resize(static_cast<std::size_t>(last_row - first_row_) + 1);
        for (const CellPosition &c : cells)
            rows_[row_of(c.row)].end++;
        std::uint32_t start = 0;
        for (Row &r : rows_) {
            r.start = r.last = start;
            start += r.end;
            r.end = r.start; // the end of what is in the row so far
        }
        for (std::size_t k = 0; k < cells.size(); k++)
            entries_[rows_[row_of(cells[k].row)].end++] = {cells[k].col, static_cast<std::uint32_t>(k)};
        // A row of the interior comes in column order, but the ends of a row on the whole grid's
        // left and right columns come before it, and the whole grid's corners before its top and
        // bottom rows.
        const auto by_column = [](const Entry &a, const Entry &b) { return a.col < b.col; };
        for (const Row &r : rows_) {
            const auto from = entries_.begin() + r.start, to = entries_.begin() + r.end;
            if (!std::is_sorted(from, to, by_column))
                std::sort(from, to, by_column);
        }
    }

    static constexpr std::uint32_t none = PitCells::max_cells;

    std::uint32_t find(int row, int col)
    {
        const std::size_t r = row_of(row); // a row above the first wraps round past the last
        if (r >= rows_.size())
            return none;
        Row &w = rows_[r];
        if (w.start == w.end)
            return none;
        const std::int64_t guess = std::int64_t{w.last} + (col - entries_[w.last].col);
        if (guess >= w.start && guess < w.end && entries_[static_cast<std::size_t>(guess)].col == col)
            return found(w, static_cast<std::uint32_t>(guess));
        const auto it = std::lower_bound(entries_.begin() + w.start, entries_.begin() + w.end, col,
                                         [](const Entry &e, int c) { return e.col < c; });
        const auto at = static_cast<std::uint32_t>(it - entries_.begin());
        return at < w.end && entries_[at].col == col ? found(w, at) : none;
    }

private:
    struct Entry {
        int col;
        std::uint32_t index;
    };

    struct Row {
        std::uint32_t start = 0; // its first entry
        std::uint32_t end = 0;   // past its last
        std::uint32_t last = 0;  // the entry found last
    };

    std::size_t row_of(int row) const { return static_cast<std::size_t>(static_cast<std::int64_t>(row) - first_row_); }

    std::uint32_t found(Row &w, std::uint32_t at)
    {
        w.last = at;
        return entries_[at].index;
    }

    int first_row_ = 0;
    std::vector<Row> rows_; // [r]: row first_row_ + r
    std::vector<Entry, LargePageAllocator<Entry>> entries_;
};

// How many cells ahead the rows of a cell are asked for.
constexpr std::size_t prefetch_distance = 16;

} // namespace

PitCells collect_pits(const Grid<double> &grid, const std::vector<CellPosition> &cells, double pit_level,
                      GridPlace place)
{
    check_place(grid, place);
    if (cells.size() > PitCells::max_cells)
        throw InternalError(std::to_string(cells.size()) + " pits listed: a set holds at most " +
                                    std::to_string(PitCells::max_cells));
    const VisitingOrder whole(place.whole_rows, place.whole_cols);
    std::uint64_t previous_rank = 0;
    for (std::size_t k = 0; k < cells.size(); k++) {
        const CellPosition c = cells[k];
        if (c.row < 0 || c.row >= grid.rows() || c.col < 0 || c.col >= grid.cols())
            throw InternalError("listed pit " + std::to_string(k) + " at row " + std::to_string(c.row) +
                                        ", column " + std::to_string(c.col) + " lies outside the grid of " +
                                        std::to_string(grid.rows()) + " x " + std::to_string(grid.cols()));
        const std::uint64_t rank = whole.rank(place.row + c.row, place.col + c.col);
        if (k > 0 && rank <= previous_rank)
            throw InternalError("the listed pit " + whole_cell(place, c.row, c.col) +
                                        (rank == previous_rank ? " is listed twice" : " comes out of the visiting order"));
        previous_rank = rank;
    }

    ListedCells listed(cells);
    const int rows = grid.rows(), cols = grid.cols();
    PitCells set;
    set.reserve(cells.size());
    for (std::size_t k = 0; k < cells.size(); k++) {
        // Pits far apart are each a wait for memory: the rows of a cell to come are asked for
        // ahead of it.
        if (k + prefetch_distance < cells.size()) {
            const CellPosition ahead = cells[k + prefetch_distance];
            for (int i = std::max(0, ahead.row - 1); i <= std::min(rows - 1, ahead.row + 1); i++)
                __builtin_prefetch(grid[i] + ahead.col);
        }
        const CellPosition c = cells[k];
        if (!is_pit(grid[c.row][c.col], pit_level))
            throw InternalError("the listed cell " + whole_cell(place, c.row, c.col) + " is no pit");
        PitCells::Neighbours neighbours;
        const bool inside = c.row >= 1 && c.row + 1 < rows && c.col >= 1 && c.col + 1 < cols; // and its neighbours
        for (const Offset n : neighbours_of(whole.kind(place.row + c.row, place.col + c.col))) {
            const int i = c.row + n.di, j = c.col + n.dj;
            if (!inside && (i < 0 || i >= rows || j < 0 || j >= cols))
                throw InternalError("the neighbour " + whole_cell(place, i, j) + " of the listed pit " +
                                            whole_cell(place, c.row, c.col) + " lies outside the grid");
            const double v = grid[i][j];
            if (is_pit(v, pit_level)) {
                const std::uint32_t index = listed.find(i, j);
                if (index == ListedCells::none)
                    throw InternalError("the pit " + whole_cell(place, i, j) + " next to the listed pit " +
                                                whole_cell(place, c.row, c.col) +
                                                " is not listed: the list must hold whole components");
                neighbours.add_cell(index);
            } else if (above_pit_level(v, pit_level)) {
                neighbours.add_value(v);
            } // else a NaN, which counts for nothing
        }
        set.add_cell(grid[c.row][c.col], neighbours);
    }
    return set;
}

} // namespace karven
