#pragma once
// A picture of a repair: the shaded relief of the repaired grid in grey, the filled cells tinted,
// the voids left unfilled in a colour of their own. One pixel a cell, north up; a large grid is
// reduced by averaging blocks of cells so that its long side fits.
#include <cstdint>
#include <vector>

#include "grid.h"

namespace karven {

// One bit a cell: the cells that were pits or voids before the filling.
class CellMask {
public:
    CellMask(int rows, int cols);
    bool operator()(int i, int j) const
    {
        const std::size_t k = index(i, j);
        return (bits_[k / 64] >> (k % 64)) & 1u;
    }
    void set(int i, int j)
    {
        const std::size_t k = index(i, j);
        bits_[k / 64] |= std::uint64_t{1} << (k % 64);
    }

private:
    std::size_t index(int i, int j) const
    {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(j);
    }
    int cols_;
    std::vector<std::uint64_t> bits_;
};

// The cells of `grid` at or below `pit_level` (voids, -infinity, among them), found on every core.
CellMask pits_of(const Grid<double> &grid, double pit_level);

struct ReliefSettings {
    double cell_size = 1.0;      // in metres, or degrees when `geographic`
    bool geographic = false;     // then a degree is 111,320 m, east-west times the cosine of the latitude
    double latitude = 0.0;       // of the grid's centre, for a geographic grid
    double exaggeration = 1.0;   // of the elevations
    int longest_side = 2048;     // of the picture, in pixels
};

// The colours of the picture, which docs/formats.md lists: plain grey is red = green = blue.
struct Rgb {
    std::uint8_t r, g, b;
};
Rgb grey(std::uint8_t shade);
Rgb filled_tint(std::uint8_t shade); // red always above green: never grey
inline constexpr Rgb void_colour{40, 90, 220};

struct Picture {
    int rows = 0;
    int cols = 0;
    int block = 1;                  // cells a pixel spans, down and across
    std::vector<Rgb> pixels;        // row by row, north first
};

// The blocks of cells that the pixels of a picture span, so that its long side fits: the sum and
// count of each block's elevations and what became of its cells, added window by window (a tile
// of a mosaic at a time; not from two threads at once).
class BlockSums {
public:
    struct Block {
        double sum = 0.0;
        std::int64_t count = 0; // cells with an elevation
        bool filled = false;    // a cell of the block was filled
        bool unfilled = false;  // a void or a pit is left
    };

    // For a grid (or mosaic) of rows x cols.
    BlockSums(int rows, int cols, int longest_side);

    // Only the blocks that the window of `window_rows` x `window_cols` cells from (row, col) of
    // such a grid touches: a tile's part of the picture of its mosaic.
    static BlockSums part(int rows, int cols, int longest_side, int row, int col, int window_rows, int window_cols);

    // Blocks as a part gave them: `first_row` and `first_col` in blocks.
    BlockSums(int block, int first_row, int first_col, int rows, int cols, std::vector<Block> blocks);

    // The cells of a window whose first cell is (row, col) of the grid, within the blocks held;
    // `were_pits` is the window's. Each block takes its cells row by row, as they come.
    void add(const Grid<double> &cells, const CellMask &were_pits, double pit_level, int row, int col);

    // A part's blocks added to these, which hold them.
    void merge(const BlockSums &part);

    int block() const { return block_; }
    int first_row() const { return first_row_; } // in blocks, of the whole
    int first_col() const { return first_col_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    const std::vector<Block> &blocks() const { return blocks_; }

private:
    BlockSums() = default;

    int block_ = 1;
    int first_row_ = 0, first_col_ = 0;
    int rows_ = 0, cols_ = 0;
    std::vector<Block> blocks_;
};

// The picture of block sums: a pixel over a block of cells is tinted when any cell of the block
// was filled, else given the void colour when any is unfilled, else grey.
Picture shaded_relief(const BlockSums &sums, const ReliefSettings &settings);

// The picture of `repaired` at `pit_level`, whose cells in `were_pits` were pits or voids before
// the filling: those now above the pit level are filled; those still at or below it, and the
// voids kept (NaN), are unfilled. A pixel over a block of cells is tinted when any cell of the
// block was filled, else given the void colour when any is unfilled, else grey.
Picture shaded_relief(const Grid<double> &repaired, const CellMask &were_pits, double pit_level,
                      const ReliefSettings &settings);

} // namespace karven
