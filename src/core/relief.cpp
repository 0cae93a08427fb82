/*
 * Turns a grid into a small shaded picture. Cells are summed into square blocks, each block's mean
 * elevation is shaded from the slope towards its neighbours, and colour then marks the blocks
 * where pits were filled or left. The mask from pits_of() has to be taken before the filling,
 * because afterwards a filled pit looks like any other cell. Sums may be gathered window by window
 * and merged, as long as this is finished before shaded_relief() reads them.
 */
#include "relief.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "parallel.h"
#include "pit_filling.h"

namespace karven {

CellMask::CellMask(int rows, int cols)
    : cols_(cols), bits_((static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) + 63) / 64, 0)
{
}

CellMask pits_of(const Grid<double> &grid, double pit_level)
{
    CellMask mask(grid.rows(), grid.cols());
    // Runs of rows whose cells begin a word: no two runs ever write the same word.
    const int rows_per_word_step = 64 / std::gcd(64, grid.cols());
    // With 100 columns the gcd is 4 and a step is 16 rows, which is 1600 bits or exactly 25 words;
    // 40 rows then make 3 steps, the last one cut short by the bound on i.
    const int steps = (grid.rows() + rows_per_word_step - 1) / rows_per_word_step;
    over_row_runs<int>(steps, grid.cells(), [&](int first, int last) {
        for (int i = first * rows_per_word_step; i < std::min(grid.rows(), last * rows_per_word_step); i++)
            for (int j = 0; j < grid.cols(); j++)
                if (is_pit(grid[i][j], pit_level))
                    mask.set(i, j);
        return 0;
    });
    return mask;
}

Rgb grey(std::uint8_t shade) { return {shade, shade, shade}; }

Rgb filled_tint(std::uint8_t shade)
{
    // Red runs from 96 to 255 while green and blue stay at or below 63, so a filled block still
    // shows as red in full shadow.
    return {static_cast<std::uint8_t>(96 + shade * 159 / 255), static_cast<std::uint8_t>(shade / 4),
            static_cast<std::uint8_t>(shade / 4)};
}

namespace {

// The smallest block side that brings the longer side down to `longest_side` blocks: at 1000, 5000
// cells give 5 and 5001 give 6. The result is at least 1, so a small grid is drawn cell for cell,
// and the inner maximum keeps a `longest_side` of 0 from dividing by zero.
int block_for(int rows, int cols, int longest_side)
{
    return std::max(1, (std::max(rows, cols) + longest_side - 1) / std::max(1, longest_side));
}

} // namespace

// rows_ and cols_ are worked out from block_, and blocks_ from both, so the members must be
// declared in that order. The divisions round up: 10 rows in blocks of 4 make 3 rows of blocks,
// the last holding 2 rows of cells.
BlockSums::BlockSums(int rows, int cols, int longest_side)
    : block_(block_for(rows, cols, longest_side)), rows_((rows + block_ - 1) / block_),
      cols_((cols + block_ - 1) / block_), blocks_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_))
{
}

// The block side comes from the whole grid, not from the window, so that the blocks of every part
// line up with those of the whole and can be merged.
BlockSums BlockSums::part(int rows, int cols, int longest_side, int row, int col, int window_rows, int window_cols)
{
    BlockSums p;
    p.block_ = block_for(rows, cols, longest_side);
    p.first_row_ = row / p.block_;
    p.first_col_ = col / p.block_;
    // Counts the blocks the window touches, even in part: with blocks of 4, a window of 5 rows
    // from row 6 ends in row 10, so it covers blocks 1 and 2.
    p.rows_ = (row + window_rows - 1) / p.block_ - p.first_row_ + 1;
    p.cols_ = (col + window_cols - 1) / p.block_ - p.first_col_ + 1;
    p.blocks_.resize(static_cast<std::size_t>(p.rows_) * static_cast<std::size_t>(p.cols_));
    return p;
}

BlockSums::BlockSums(int block, int first_row, int first_col, int rows, int cols, std::vector<Block> blocks)
    : block_(block), first_row_(first_row), first_col_(first_col), rows_(rows), cols_(cols), blocks_(std::move(blocks))
{
}

// The part must have the same block side and lie within the blocks held here, since its indices
// are only shifted by the difference between the two origins. A block cut by a window's edge comes
// out whole, because sums and counts add up and the flags are joined.
void BlockSums::merge(const BlockSums &part)
{
    for (int i = 0; i < part.rows_; i++)
        for (int j = 0; j < part.cols_; j++) {
            const Block &from = part.blocks_[static_cast<std::size_t>(i) * static_cast<std::size_t>(part.cols_) +
                                             static_cast<std::size_t>(j)];
            Block &to = blocks_[static_cast<std::size_t>(part.first_row_ - first_row_ + i) * static_cast<std::size_t>(cols_) +
                                static_cast<std::size_t>(part.first_col_ - first_col_ + j)];
            to.sum += from.sum;
            to.count += from.count;
            to.filled = to.filled || from.filled;
            to.unfilled = to.unfilled || from.unfilled;
        }
}

// `row` and `col` place the window in the whole grid, while `cells` and `were_pits` are indexed
// from the window's own corner.
void BlockSums::add(const Grid<double> &cells, const CellMask &were_pits, double pit_level, int row, int col)
{
    // The window's rows of blocks, each on one thread, its cells taken row by row.
    const int first_block = row / block_, last_block = (row + cells.rows() - 1) / block_;
    // Splitting by rows of blocks, not of cells, keeps two threads from adding to the same block,
    // and fixes the order of the additions, so the rounding of a sum does not depend on the number
    // of threads.
    over_row_runs<int>(last_block - first_block + 1, cells.cells(), [&](int first, int last) {
        for (int b = first_block + first; b < first_block + last; b++)
            for (int i = std::max(row, b * block_); i < std::min(row + cells.rows(), (b + 1) * block_); i++) {
                const double *values = cells[i - row];
                Block *blocks = &blocks_[static_cast<std::size_t>(b - first_row_) * static_cast<std::size_t>(cols_)];
                for (int j = 0; j < cells.cols(); j++) {
                    Block &k = blocks[(col + j) / block_ - first_col_];
                    const double v = values[j];
                    // A void marks its block as unfilled whether or not the mask has it, and adds
                    // nothing to the mean.
                    if (std::isnan(v)) {
                        k.unfilled = true;
                        continue;
                    }
                    // A block can end with both flags set, when some of its pits were filled and
                    // others were not.
                    if (were_pits(i - row, j)) {
                        k.filled = k.filled || above_pit_level(v, pit_level);
                        k.unfilled = k.unfilled || is_pit(v, pit_level);
                    }
                    // An infinite cell would spoil the mean of its whole block.
                    if (std::isfinite(v)) {
                        k.sum += v;
                        k.count++;
                    }
                }
            }
        return 0;
    });
}

Picture shaded_relief(const Grid<double> &repaired, const CellMask &were_pits, double pit_level,
                      const ReliefSettings &settings)
{
    BlockSums sums(repaired.rows(), repaired.cols(), settings.longest_side);
    sums.add(repaired, were_pits, pit_level, 0, 0);
    return shaded_relief(sums, settings);
}

Picture shaded_relief(const BlockSums &sums, const ReliefSettings &settings)
{
    const int block = sums.block();
    struct {
        int rows, cols;
        std::vector<double> elevation;
    } r{sums.rows(), sums.cols(), {}};
    // A block without a finite cell gets NaN, which the drawing below takes as a void.
    r.elevation.reserve(sums.blocks().size());
    for (const BlockSums::Block &b : sums.blocks())
        r.elevation.push_back(b.count > 0 ? b.sum / static_cast<double>(b.count) : std::nan(""));

    // Horn's slopes over the 3 x 3 window, the border's cells repeated outward and a missing
    // neighbour taken as the centre; light from 315 degrees, 45 degrees above the horizon.
    const double metres_per_unit = settings.geographic ? 111320.0 : 1.0;
    // Meridians draw together away from the equator: at latitude 60 the cosine is 0.5, so a block
    // is half as wide in metres as it is high.
    const double x_size = settings.cell_size * block * metres_per_unit *
                          (settings.geographic ? std::cos(settings.latitude * std::numbers::pi / 180.0) : 1.0);
    const double y_size = settings.cell_size * block * metres_per_unit;
    const double zenith = (90.0 - 45.0) * std::numbers::pi / 180.0;
    // Turns the compass bearing, clockwise from north, into an angle anticlockwise from east, as
    // `aspect` is measured: 315 becomes 135 degrees, still north-west.
    const double azimuth = (360.0 - 315.0 + 90.0) * std::numbers::pi / 180.0;
    const auto at = [&](int i, int j) {
        return r.elevation[static_cast<std::size_t>(i) * static_cast<std::size_t>(r.cols) + static_cast<std::size_t>(j)];
    };

    Picture p;
    p.rows = r.rows;
    p.cols = r.cols;
    p.block = block;
    p.pixels.assign(static_cast<std::size_t>(r.rows) * static_cast<std::size_t>(r.cols), grey(0));
    // The elevations are complete by now and each run writes only the pixels of its own rows, so
    // the runs may go in any order.
    over_row_runs<int>(r.rows, std::int64_t{r.rows} * r.cols * 16, [&](int first, int last) {
        for (int i = first; i < last; i++)
            for (int j = 0; j < r.cols; j++) {
                const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(r.cols) +
                                      static_cast<std::size_t>(j);
                const double centre = r.elevation[k];
                if (std::isnan(centre)) {
                    p.pixels[k] = void_colour;
                    continue;
                }
                const auto z = [&](int di, int dj) {
                    const double v = at(std::clamp(i + di, 0, r.rows - 1), std::clamp(j + dj, 0, r.cols - 1));
                    return (std::isnan(v) ? centre : v) * settings.exaggeration;
                };
                // The weights of each side add up to 4 and the sides are two blocks apart, hence
                // the 8: ground rising by one block's width per block gives a slope of 1.
                const double dzdx = ((z(-1, 1) + 2 * z(0, 1) + z(1, 1)) - (z(-1, -1) + 2 * z(0, -1) + z(1, -1))) /
                                    (8 * x_size);
                const double dzdy = ((z(1, -1) + 2 * z(1, 0) + z(1, 1)) - (z(-1, -1) + 2 * z(-1, 0) + z(-1, 1))) /
                                    (8 * y_size);
                const double slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy));
                // On flat ground this stays 0 and has no effect, since the sine of the slope is 0
                // too. Without an east-west slope, a positive dzdy means ground rising southwards,
                // which faces north, a quarter turn from east.
                double aspect = 0.0;
                if (dzdx != 0.0) {
                    aspect = std::atan2(dzdy, -dzdx);
                    if (aspect < 0)
                        aspect += 2 * std::numbers::pi;
                } else if (dzdy > 0) {
                    aspect = std::numbers::pi / 2;
                } else if (dzdy < 0) {
                    aspect = 1.5 * std::numbers::pi;
                }
                const double light = std::cos(zenith) * std::cos(slope) +
                                     std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect);
                // Flat ground gives 255 times 0.707, a shade of 180; a steep slope turned away
                // from the light gives a negative value, held at 0.
                const auto shade = static_cast<std::uint8_t>(std::clamp(std::lround(255.0 * light), 0L, 255L));
                const BlockSums::Block &what = sums.blocks()[k];
                // One filled pit is enough to tint a block, even if it also holds voids or pits
                // that were left.
                p.pixels[k] = what.filled ? filled_tint(shade) : what.unfilled ? void_colour : grey(shade);
            }
        return 0;
    });
    return p;
}

} // namespace karven
