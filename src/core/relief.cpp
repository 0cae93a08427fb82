#include "relief.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "parallel.h"
#include "pit_filling.h"

namespace karven {
namespace {

enum class CellClass : std::uint8_t { unchanged, filled, unfilled };

// The block averages of the grid's elevations and what became of the block's cells.
struct Reduced {
    int rows = 0;
    int cols = 0;
    std::vector<double> elevation; // NaN where the block holds no elevation
    std::vector<CellClass> what;
};

Reduced reduce(const Grid<double> &grid, const CellMask &were_pits, double pit_level, int block)
{
    Reduced r;
    r.rows = (grid.rows() + block - 1) / block;
    r.cols = (grid.cols() + block - 1) / block;
    r.elevation.assign(static_cast<std::size_t>(r.rows) * static_cast<std::size_t>(r.cols), 0.0);
    r.what.assign(r.elevation.size(), CellClass::unchanged);
    over_row_runs<int>(r.rows, grid.cells(), [&](int first, int last) {
        for (int bi = first; bi < last; bi++)
            for (int bj = 0; bj < r.cols; bj++) {
                double sum = 0.0;
                int count = 0;
                bool filled = false, unfilled = false;
                for (int i = bi * block; i < std::min(grid.rows(), (bi + 1) * block); i++)
                    for (int j = bj * block; j < std::min(grid.cols(), (bj + 1) * block); j++) {
                        const double v = grid[i][j];
                        if (std::isnan(v)) {
                            unfilled = true;
                            continue;
                        }
                        if (were_pits(i, j)) {
                            filled = filled || above_pit_level(v, pit_level);
                            unfilled = unfilled || is_pit(v, pit_level);
                        }
                        if (std::isfinite(v)) {
                            sum += v;
                            count++;
                        }
                    }
                const std::size_t k = static_cast<std::size_t>(bi) * static_cast<std::size_t>(r.cols) +
                                      static_cast<std::size_t>(bj);
                r.elevation[k] = count > 0 ? sum / count : std::nan("");
                r.what[k] = filled ? CellClass::filled : unfilled ? CellClass::unfilled : CellClass::unchanged;
            }
        return 0;
    });
    return r;
}

} // namespace

CellMask::CellMask(int rows, int cols)
    : cols_(cols), bits_((static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) + 63) / 64, 0)
{
}

CellMask pits_of(const Grid<double> &grid, double pit_level)
{
    CellMask mask(grid.rows(), grid.cols());
    // Runs of rows whose cells begin a word: no two runs ever write the same word.
    const int rows_per_word_step = 64 / std::gcd(64, grid.cols());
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
    return {static_cast<std::uint8_t>(96 + shade * 159 / 255), static_cast<std::uint8_t>(shade / 4),
            static_cast<std::uint8_t>(shade / 4)};
}

Picture shaded_relief(const Grid<double> &repaired, const CellMask &were_pits, double pit_level,
                      const ReliefSettings &settings)
{
    const int longest = std::max(repaired.rows(), repaired.cols());
    const int block = std::max(1, (longest + settings.longest_side - 1) / std::max(1, settings.longest_side));
    const Reduced r = reduce(repaired, were_pits, pit_level, block);

    // Horn's slopes over the 3 x 3 window, the border's cells repeated outward and a missing
    // neighbour taken as the centre; light from 315 degrees, 45 degrees above the horizon.
    const double metres_per_unit = settings.geographic ? 111320.0 : 1.0;
    const double x_size = settings.cell_size * block * metres_per_unit *
                          (settings.geographic ? std::cos(settings.latitude * std::numbers::pi / 180.0) : 1.0);
    const double y_size = settings.cell_size * block * metres_per_unit;
    const double zenith = (90.0 - 45.0) * std::numbers::pi / 180.0;
    const double azimuth = (360.0 - 315.0 + 90.0) * std::numbers::pi / 180.0;
    const auto at = [&](int i, int j) {
        return r.elevation[static_cast<std::size_t>(i) * static_cast<std::size_t>(r.cols) + static_cast<std::size_t>(j)];
    };

    Picture p;
    p.rows = r.rows;
    p.cols = r.cols;
    p.block = block;
    p.pixels.assign(static_cast<std::size_t>(r.rows) * static_cast<std::size_t>(r.cols), grey(0));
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
                const double dzdx = ((z(-1, 1) + 2 * z(0, 1) + z(1, 1)) - (z(-1, -1) + 2 * z(0, -1) + z(1, -1))) /
                                    (8 * x_size);
                const double dzdy = ((z(1, -1) + 2 * z(1, 0) + z(1, 1)) - (z(-1, -1) + 2 * z(-1, 0) + z(-1, 1))) /
                                    (8 * y_size);
                const double slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy));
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
                const auto shade = static_cast<std::uint8_t>(std::clamp(std::lround(255.0 * light), 0L, 255L));
                switch (r.what[k]) {
                case CellClass::filled:
                    p.pixels[k] = filled_tint(shade);
                    break;
                case CellClass::unfilled:
                    p.pixels[k] = void_colour;
                    break;
                case CellClass::unchanged:
                    p.pixels[k] = grey(shade);
                    break;
                }
            }
        return 0;
    });
    return p;
}

} // namespace karven
