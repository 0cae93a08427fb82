#pragma once
// The order in which a pass of the filling visits the cells of a grid of at least 2 x 2: the four
// corners (top left, top right, bottom left, bottom right), the top row, the bottom row, the left
// column, the right column, then the interior row by row; and, for each kind of cell, the order in
// which its neighbours are tested and summed, which decides the rounding of its mean. The rows and
// columns are those of the whole grid, which may be far larger than any grid in memory: a rank is
// 64 bits.
#include <cstdint>
#include <span>

namespace karven {

struct CellPosition {
    int row = 0;
    int col = 0;
    bool operator==(const CellPosition &) const = default;
};

enum class CellKind : std::uint8_t { top_left, top_right, bottom_left, bottom_right, top, bottom, left, right, interior };

struct Offset {
    int di;
    int dj;
};

// The neighbours of each kind of cell, in the order in which they are tested and summed; every
// neighbour a cell has inside the grid is there, once.
inline constexpr Offset neighbour_order[9][8] = {
    {{0, 1}, {1, 0}, {1, 1}},
    {{0, -1}, {1, -1}, {1, 0}},
    {{-1, 0}, {-1, 1}, {0, 1}},
    {{0, -1}, {-1, -1}, {-1, 0}},
    {{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 1}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}},
    {{-1, 1}, {0, 1}, {1, 1}, {-1, 0}, {1, 0}},
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}},
};
inline constexpr int neighbour_count[9] = {3, 3, 3, 3, 5, 5, 5, 5, 8};

constexpr std::span<const Offset> neighbours_of(CellKind kind)
{
    const auto k = static_cast<std::size_t>(kind);
    return {neighbour_order[k], static_cast<std::size_t>(neighbour_count[k])};
}

// The visiting order of a grid of `rows` x `cols` cells (both at least 2).
class VisitingOrder {
public:
    VisitingOrder(int rows, int cols)
        : rows_(rows), cols_(cols), interior_cols_(static_cast<std::uint64_t>(cols) - 2),
          interior_rows_(static_cast<std::uint64_t>(rows) - 2),
          interior_start_(4 + 2 * interior_cols_ + 2 * interior_rows_)
    {
    }

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    std::uint64_t interior_cols() const { return interior_cols_; }
    std::uint64_t interior_start() const { return interior_start_; } // the rank of cell (1, 1)
    std::uint64_t cells() const { return static_cast<std::uint64_t>(rows_) * static_cast<std::uint64_t>(cols_); }

    CellKind kind(int i, int j) const
    {
        const bool first_col = j == 0, last_col = j == cols_ - 1;
        if (i == 0)
            return first_col ? CellKind::top_left : last_col ? CellKind::top_right : CellKind::top;
        if (i == rows_ - 1)
            return first_col ? CellKind::bottom_left : last_col ? CellKind::bottom_right : CellKind::bottom;
        return first_col ? CellKind::left : last_col ? CellKind::right : CellKind::interior;
    }

    // The top and bottom rows hold `e` cells besides the corners, the left and right columns `s`.
    std::uint64_t rank(int i, int j) const
    {
        const std::uint64_t e = interior_cols_, s = interior_rows_;
        const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
        switch (kind(i, j)) {
        case CellKind::top_left: return 0;
        case CellKind::top_right: return 1;
        case CellKind::bottom_left: return 2;
        case CellKind::bottom_right: return 3;
        case CellKind::top: return 4 + (uj - 1);
        case CellKind::bottom: return 4 + e + (uj - 1);
        case CellKind::left: return 4 + 2 * e + (ui - 1);
        case CellKind::right: return 4 + 2 * e + s + (ui - 1);
        case CellKind::interior: break;
        }
        return interior_start_ + (ui - 1) * e + (uj - 1);
    }

    // The cell of a rank below cells().
    CellPosition cell(std::uint64_t p) const
    {
        const std::uint64_t e = interior_cols_, s = interior_rows_;
        if (p >= interior_start_) {
            p -= interior_start_;
            return {static_cast<int>(p / e) + 1, static_cast<int>(p % e) + 1};
        }
        if (p < 4)
            return {p < 2 ? 0 : rows_ - 1, p % 2 == 0 ? 0 : cols_ - 1};
        if (p - 4 < 2 * e) {
            p -= 4;
            return {p < e ? 0 : rows_ - 1, static_cast<int>(p % e) + 1};
        }
        p -= 4 + 2 * e;
        return {static_cast<int>(p % s) + 1, p < s ? 0 : cols_ - 1};
    }

private:
    int rows_, cols_;
    std::uint64_t interior_cols_, interior_rows_; // the grid without its border
    std::uint64_t interior_start_;
};

inline CellKind cell_kind(int i, int j, int rows, int cols) { return VisitingOrder(rows, cols).kind(i, j); }

inline std::uint64_t visiting_rank(int i, int j, int rows, int cols) { return VisitingOrder(rows, cols).rank(i, j); }

inline CellPosition cell_at_rank(std::uint64_t rank, int rows, int cols) { return VisitingOrder(rows, cols).cell(rank); }

} // namespace karven
