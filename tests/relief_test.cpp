// The picture of a repair: shading, the tint where cells were filled, the colour of the voids
// left, and the reduction of a large grid.
#include "relief.h"

#include <gtest/gtest.h>

#include <cmath>

#include "grid_helpers.h"
#include "pit_filling.h"
#include "voids.h"

namespace karven {
namespace {

using testing::make_grid;

bool is_grey(const Rgb &p) { return p.r == p.g && p.g == p.b; }
bool is_tinted(const Rgb &p) { return p.r > p.g && p.g == p.b; }
bool is_void(const Rgb &p) { return p.r == void_colour.r && p.g == void_colour.g && p.b == void_colour.b; }

TEST(Relief, FlatGridShadesEvenly)
{
    const Grid<double> flat = make_grid({{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}});
    const Picture p = shaded_relief(flat, CellMask(3, 4), 0.0, {});
    ASSERT_EQ(p.rows, 3);
    ASSERT_EQ(p.cols, 4);
    for (const Rgb &pixel : p.pixels)
        EXPECT_EQ(pixel.r, 180) << "255 x cos 45 degrees"; // and grey: checked below
    for (const Rgb &pixel : p.pixels)
        EXPECT_TRUE(is_grey(pixel));
}

TEST(Relief, SlopesFacingTheLightAreBrighter)
{
    // Rising to the south-east, a slope faces the light from the north-west; rising to the
    // north-west, it turns away from it.
    Grid<double> facing(5, 5), away(5, 5);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            facing[i][j] = i + j;
            away[i][j] = -(i + j);
        }
    const Picture bright = shaded_relief(facing, CellMask(5, 5), -100.0, {});
    const Picture dark = shaded_relief(away, CellMask(5, 5), -100.0, {});
    EXPECT_LT(dark.pixels[12].r, 180);
    EXPECT_GT(bright.pixels[12].r, 180);
}

TEST(Relief, TintExactlyWhereCellsWereFilled)
{
    Grid<double> g = make_grid({{-9999, -9999, 5, 6, 7},
                                {-9999, 4, 5, 6, 7},
                                {3, 4, -9999, 6, 7},
                                {3, 4, 5, -1, 7},
                                {3, 4, 5, 6, 7}});
    mark_voids(g, -9999.0, true); // the three at the corner are kept, the inner void and the pit filled
    const double level = 0.0;
    const CellMask were_pits = pits_of(g, level);
    const ElevationCensus c = take_elevation_census(g);
    fill_pits(g, level, -HUGE_VAL, c.voids);
    const Picture p = shaded_relief(g, were_pits, level, {});
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            const Rgb &pixel = p.pixels[static_cast<std::size_t>(i * 5 + j)];
            const bool kept = (i == 0 && j < 2) || (i == 1 && j == 0);
            const bool filled = (i == 2 && j == 2) || (i == 3 && j == 3);
            EXPECT_EQ(is_void(pixel), kept) << i << "," << j;
            EXPECT_EQ(is_tinted(pixel), filled) << i << "," << j;
            EXPECT_EQ(is_grey(pixel), !kept && !filled) << i << "," << j;
        }
}

TEST(Relief, CellsStillAtThePitLevelAreUnfilled)
{
    // The corner (2, 2) is visited before its three pit neighbours are filled, and the pass that
    // fills the minimum ends the filling: it stays at -1.
    Grid<double> g = make_grid({{10, 10, 10}, {10, -5, -1}, {10, -1, -1}});
    const CellMask were_pits = pits_of(g, 0.0);
    fill_pits(g, 0.0, -5.0, 1);
    ASSERT_EQ(g[2][2], -1.0);
    const Picture p = shaded_relief(g, were_pits, 0.0, {});
    for (const std::size_t k : {0u, 1u, 2u, 3u, 6u})
        EXPECT_TRUE(is_grey(p.pixels[k])) << k;
    for (const std::size_t k : {4u, 5u, 7u})
        EXPECT_TRUE(is_tinted(p.pixels[k])) << k;
    EXPECT_TRUE(is_void(p.pixels[8]));
}

TEST(Relief, LargeGridIsReducedByBlocksAndTintedWhereTheyHoldAFill)
{
    Grid<double> g(10, 7);
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 7; j++)
            g[i][j] = 100 + i;
    g[4][5] = -9999; // in the block of rows 3-5, columns 3-5
    mark_voids(g, -9999.0, false);
    const CellMask were_pits = pits_of(g, 0.0);
    fill_pits(g, 0.0, -HUGE_VAL, 1);
    ReliefSettings settings;
    settings.longest_side = 4; // 10 rows: blocks of 3 cells, 4 x 3 pixels
    const Picture p = shaded_relief(g, were_pits, 0.0, settings);
    ASSERT_EQ(p.rows, 4);
    ASSERT_EQ(p.cols, 3);
    EXPECT_EQ(p.block, 3);
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(is_tinted(p.pixels[static_cast<std::size_t>(k)]), k == 1 * 3 + 1) << k;
}

TEST(Relief, PitsOfALargeGridAreFoundOnEveryCore)
{
    Grid<double> g(1300, 1001); // rows that do not fill whole words of the mask
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = (i * 31 + j * 17) % 23 == 0 ? -1.0 : 5.0;
    const CellMask mask = pits_of(g, 0.0);
    std::int64_t wrong = 0;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            wrong += mask(i, j) != (g[i][j] <= 0.0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace karven

namespace karven {
namespace {

// A mosaic's picture is made from its tiles' parts: merged, they hold the whole grid's blocks.
TEST(Relief, TilesPartsMergeIntoTheWholeGridsBlocks)
{
    Grid<double> g(37, 53);
    CellMask were_pits(37, 53);
    for (int i = 0; i < 37; i++)
        for (int j = 0; j < 53; j++) {
            g[i][j] = (i * 7 + j * 3) % 11 == 0 ? std::nan("") : static_cast<double>((i * 13 + j * 5) % 17);
            if ((i + j) % 9 == 0)
                were_pits.set(i, j);
        }
    BlockSums whole(37, 53, 10), merged(37, 53, 10);
    whole.add(g, were_pits, 3.0, 0, 0);
    for (int r = 0; r < 37; r += 12)
        for (int c = 0; c < 53; c += 17) {
            const int rows = std::min(12, 37 - r), cols = std::min(17, 53 - c);
            Grid<double> tile(rows, cols);
            CellMask tile_pits(rows, cols);
            for (int i = 0; i < rows; i++)
                for (int j = 0; j < cols; j++) {
                    tile[i][j] = g[r + i][c + j];
                    if (were_pits(r + i, c + j))
                        tile_pits.set(i, j);
                }
            BlockSums part = BlockSums::part(37, 53, 10, r, c, rows, cols);
            part.add(tile, tile_pits, 3.0, r, c);
            merged.merge(part);
        }
    ASSERT_EQ(whole.blocks().size(), merged.blocks().size());
    for (std::size_t k = 0; k < whole.blocks().size(); k++) {
        const BlockSums::Block &a = whole.blocks()[k], &b = merged.blocks()[k];
        EXPECT_EQ(a.sum, b.sum) << k; // whole numbers: exact in any order
        EXPECT_EQ(a.count, b.count) << k;
        EXPECT_EQ(a.filled, b.filled) << k;
        EXPECT_EQ(a.unfilled, b.unfilled) << k;
    }
}

} // namespace
} // namespace karven
