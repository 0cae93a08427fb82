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

// The colours of the picture, which the README lists: plain grey is red = green = blue.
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

// The picture of `repaired` at `pit_level`, whose cells in `were_pits` were pits or voids before
// the filling: those now above the pit level are filled; those still at or below it, and the
// voids kept (NaN), are unfilled. A pixel over a block of cells is tinted when any cell of the
// block was filled, else given the void colour when any is unfilled, else grey.
Picture shaded_relief(const Grid<double> &repaired, const CellMask &were_pits, double pit_level,
                      const ReliefSettings &settings);

} // namespace karven
