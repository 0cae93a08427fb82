#include "pit_filling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "census.h"
#include "grid_helpers.h"
#include "reference_filling.h"
#include "voids.h"

namespace karven {
namespace {

using testing::make_grid;
using testing::copy_of;
using testing::Rows;
using testing::rows_of;

struct FillCase {
    const char *name;
    Rows rows;
    double pit_level;
    Rows expected;
    std::int64_t passes;
    FillOutcome outcome;
};

void PrintTo(const FillCase &c, std::ostream *os) { *os << c.name; }

class NamedFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(NamedFill, GivesTheExpectedGridPassesAndOutcome)
{
    const FillCase &c = GetParam();
    Grid<double> grid = make_grid(c.rows);
    const Census census = take_census(grid);
    const FillResult result = fill_pits(grid, c.pit_level, census.min, census.count_at_min);
    EXPECT_EQ(rows_of(grid), c.expected);
    EXPECT_EQ(result.passes, c.passes);
    EXPECT_EQ(result.outcome, c.outcome);
}

TEST(FillPits, ReportsEveryPass)
{
    Grid<double> grid = make_grid({{-5, -5, 10}, {-5, -5, 10}, {10, 10, 10}});
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    fill_pits(grid, 0.0, -5.0, 4, [&](std::int64_t pass, std::int64_t left) { reports.emplace_back(pass, left); });
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 0}}));
}

const double third = 33.5 / 3;

INSTANTIATE_TEST_SUITE_P(
    Cases, NamedFill,
    ::testing::Values(
        FillCase{"TwoByTwoCornerFromItsThreeNeighbours", {{-5, 10}, {10, 10}}, 0.0, {{10, 10}, {10, 10}}, 1,
                 FillOutcome::complete},
        FillCase{"CornerVisitedFirstStaysBelowPitLevel",
                 {{10, 10, 10}, {10, -5, -1}, {10, -1, -1}},
                 0.0,
                 {{10, 10, 10}, {10, 10, 10}, {10, 10, -1}},
                 1,
                 FillOutcome::complete},
        FillCase{"TopLeftBlockTwoPasses",
                 {{-5, -5, 10}, {-5, -5, 10}, {10, 10, 10}},
                 0.0,
                 {{10, 10, 10}, {10, 10, 10}, {10, 10, 10}},
                 2,
                 FillOutcome::complete},
        FillCase{"EveryCellAPitIsLackOfData", {{-1, -2}, {-3, -3}}, 0.0, {{-1, -2}, {-3, -3}}, 1,
                 FillOutcome::lack_of_data},
        FillCase{"NoPitAtAllIsLackOfData", {{1, 2}, {3, 4}}, 0.0, {{1, 2}, {3, 4}}, 1, FillOutcome::lack_of_data},
        FillCase{"PitLevelBelowMinimumIsLackOfData", {{1, 2}, {3, 4}}, 0.5, {{1, 2}, {3, 4}}, 1,
                 FillOutcome::lack_of_data},
        FillCase{"OnlyCellsAtMinimumArePitsWithLevelAtMinimum",
                 {{-1, -1, -1}, {-1, -3, -1}, {-1, -1, -1}},
                 -3.0,
                 {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
                 1,
                 FillOutcome::complete},
        FillCase{"PositiveMinimumIsAPitAtItsOwnLevel",
                 {{100, 120}, {130, 140}},
                 100.0,
                 {{130, 120}, {130, 140}},
                 1,
                 FillOutcome::complete},
        FillCase{"SideNeighboursGiveTheMean", {{-9, 10}, {11, 12.5}}, 0.0, {{third, 10}, {11, 12.5}}, 1,
                 FillOutcome::complete},
        FillCase{"DiagonalNeighbourWeighsLikeASide", {{-9, 12.5}, {10, 11}}, 0.0, {{third, 12.5}, {10, 11}}, 1,
                 FillOutcome::complete}),
    [](const ::testing::TestParamInfo<FillCase> &case_info) { return std::string(case_info.param.name); });

// Named cells of the cases above, checked on their own.
// One test of a cell against the pit level serves the passes, the solved fills, the picture and
// the report: at or below it a pit, a void (-infinity) always one, a kept void (NaN) neither.
TEST(PitLevel, AtOrBelowIsAPitAboveIsANeighbourNanIsNeither)
{
    const struct {
        double v;
        double level;
        bool pit;
        bool above;
    } cases[] = {{0.0, 0.0, true, false},         {-0.0, 0.0, true, false},    {1e-300, 0.0, false, true},
                 {5.5, 5.5, true, false},         {5.6, 5.5, false, true},     {-HUGE_VAL, -1e308, true, false},
                 {-HUGE_VAL, -HUGE_VAL, true, false}, {std::nan(""), 0.0, false, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(is_pit(c.v, c.level), c.pit) << c.v << " at " << c.level;
        EXPECT_EQ(above_pit_level(c.v, c.level), c.above) << c.v << " at " << c.level;
    }
}

TEST(FillPits, CellAtPitLevelBelowMinimumIsLeftWhenLastMinimumFills)
{
    // (0, 0) is at the pit level but above the minimum and has no valid neighbour when visited.
    Grid<double> grid = make_grid({{-1, -1, 10}, {-1, -5, 10}, {10, 10, 10}});
    const FillResult result = fill_pits(grid, 0.0, -5.0, 1);
    EXPECT_EQ(result.outcome, FillOutcome::complete);
    EXPECT_EQ(result.passes, 1);
    EXPECT_EQ(grid[1][1], 10.0);
}

// --- Differential tests against the plain loop -------------------------------------------------

struct RandomGrid {
    Grid<double> grid;
    double pit_level;
};

enum class Shape { scattered, snake, border_voids, near_level, kept_voids };

RandomGrid random_grid(std::mt19937_64 &rng, Shape shape)
{
    std::uniform_int_distribution<int> size(2, 60);
    const int rows = shape == Shape::scattered && rng() % 4 == 0 ? 2 + static_cast<int>(rng() % 2) : size(rng);
    const int cols = shape == Shape::scattered && rng() % 4 == 1 ? 2 + static_cast<int>(rng() % 2) : size(rng);
    Grid<double> g(rows, cols);
    std::uniform_real_distribution<double> terrain(5.0, 50.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double density = unit(rng);
    const double nodata = rng() % 2 ? -9999.0 : 0.0;

    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            g[i][j] = std::round(terrain(rng) * 1000.0) / 1000.0;

    switch (shape) {
    case Shape::scattered:
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++)
                if (unit(rng) < density)
                    g[i][j] = unit(rng) < 0.7 ? nodata : -unit(rng) * 3.0;
        break;
    case Shape::snake: {
        // Pits everywhere but a short winding trail of terrain from the bottom-right corner: the
        // pits fill back towards the top-left over many passes.
        const double terrain_value = g[0][0];
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++)
                g[i][j] = nodata;
        int i = rows - 1, j = cols - 1;
        const int steps = 1 + static_cast<int>(rng() % 20);
        for (int s = 0; s < steps; s++) {
            g[i][j] = terrain_value + s;
            if (rng() % 2 == 0 && i > 0)
                i--;
            else if (j > 0)
                j--;
        }
        break;
    }
    case Shape::border_voids: {
        const int margin = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) {
                const bool edge = i < margin || j < margin || rows - 1 - i < margin || cols - 1 - j < margin;
                const bool corner = (i < margin + 2 && j < margin + 2) || (rows - 1 - i < margin + 2 && cols - 1 - j < margin + 2);
                if ((edge && unit(rng) < 0.5 + density / 2) || (corner && unit(rng) < density))
                    g[i][j] = nodata;
            }
        break;
    }
    case Shape::kept_voids: {
        // What karven-fill hands over: voids to fill as -infinity, below every elevation; voids
        // to keep as NaN, which are neither pits nor neighbours; some low cells besides.
        const int margin = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) {
                const bool edge = i < margin || j < margin || rows - 1 - i < margin || cols - 1 - j < margin;
                if (edge && unit(rng) < 0.6)
                    g[i][j] = std::nan("");
                else if (unit(rng) < density)
                    g[i][j] = unit(rng) < 0.8 ? -HUGE_VAL : -unit(rng);
            }
        double lowest = HUGE_VAL;
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++)
                if (g[i][j] < lowest)
                    lowest = g[i][j];
        const double levels[3] = {0.0, lowest, -0.5};
        return {std::move(g), levels[rng() % 3]};
    }
    case Shape::near_level: {
        // Valid cells a few ulps above the level, pits at it or below: means can round onto the
        // level and leave a cell a pit for another pass.
        const double level = unit(rng) < 0.5 ? 1.0 : 0.1;
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) {
                double v = level;
                if (unit(rng) < density) {
                    v = level;
                    for (int k = static_cast<int>(rng() % 4); k >= 0; k--)
                        v = std::nextafter(v, 2.0);
                } else if (unit(rng) < 0.3) {
                    v = std::nextafter(level, -1.0);
                }
                g[i][j] = v;
            }
        return {std::move(g), level};
    }
    }
    const double levels[3] = {0.0, take_census(g).min, -unit(rng) * 2.0};
    return {std::move(g), levels[rng() % 3]};
}

// The census of the numbers of a grid: its NaN cells are no elevation.
Census census_without_nan(const Grid<double> &g)
{
    Census c{HUGE_VAL, -HUGE_VAL, 0};
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (!std::isnan(g[i][j])) {
                c.min = std::min(c.min, g[i][j]);
                c.max = std::max(c.max, g[i][j]);
            }
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            c.count_at_min += g[i][j] == c.min;
    return c;
}

class FillMatchesPlainLoop : public ::testing::TestWithParam<Shape> {};

TEST_P(FillMatchesPlainLoop, BitForBitOnRandomGrids)
{
    std::mt19937_64 rng(1234 + static_cast<unsigned>(GetParam()));
    std::int64_t multi_pass = 0, lack = 0;
    for (int trial = 0; trial < 400; trial++) {
        RandomGrid r = random_grid(rng, GetParam());
        const Grid<double> input = copy_of(r.grid);
        Grid<double> plain = copy_of(r.grid);
        const Census census = census_without_nan(r.grid);
        const FillResult fast = fill_pits(r.grid, r.pit_level, census.min, census.count_at_min);
        const testing::ReferenceResult slow = testing::reference_fill(plain, r.pit_level, census.min, census.count_at_min);
        ASSERT_TRUE(testing::same_bits(r.grid, plain)) << "trial " << trial;
        ASSERT_EQ(fast.passes, slow.passes) << "trial " << trial;
        ASSERT_EQ(fast.outcome, slow.outcome) << "trial " << trial;
        std::int64_t pits_before = 0, pits_after = 0;
        for (int i = 0; i < plain.rows(); i++)
            for (int j = 0; j < plain.cols(); j++) {
                pits_before += input[i][j] <= r.pit_level;
                pits_after += plain[i][j] <= r.pit_level;
            }
        ASSERT_EQ(fast.pits_left, pits_after) << "trial " << trial;
        ASSERT_EQ(fast.filled, pits_before - pits_after) << "trial " << trial;
        multi_pass += fast.passes > 2;
        lack += fast.outcome == FillOutcome::lack_of_data;
    }
    // The shapes must exercise what they are for, or the comparison proves little.
    if (GetParam() == Shape::snake || GetParam() == Shape::border_voids || GetParam() == Shape::kept_voids) {
        EXPECT_GT(multi_pass, 50);
    }
    EXPECT_GT(lack, 0);
}

const char *const shape_names[] = {"Scattered", "Snake", "BorderVoids", "NearLevel", "KeptVoids"};

void PrintTo(Shape shape, std::ostream *os) { *os << shape_names[static_cast<int>(shape)]; }

std::string shape_name(const ::testing::TestParamInfo<Shape> &shape_info)
{
    return shape_names[static_cast<int>(shape_info.param)];
}

INSTANTIATE_TEST_SUITE_P(Shapes, FillMatchesPlainLoop,
                         ::testing::Values(Shape::scattered, Shape::snake, Shape::border_voids, Shape::near_level,
                                           Shape::kept_voids),
                         shape_name);

// Grids large enough for the first pass to run on every core, with rows that do not fill whole
// words of positions: a narrow margin with scattered pits, one with pits so sparse that most
// stretches of a band's first row hold none and go on without waiting for the band above, and a
// wide one whose first pass fills long runs of pits, each from the one before it, across the
// bands of rows the threads take.
struct LargeGrid {
    int margin;
    int pit_odds; // one cell in this many is a pit
};

class FillMatchesPlainLoopOnLargeGrids : public ::testing::TestWithParam<LargeGrid> {};

TEST_P(FillMatchesPlainLoopOnLargeGrids, BitForBit)
{
    std::mt19937_64 rng(77);
    Grid<double> g(1100, 1003);
    std::uniform_real_distribution<double> terrain(5.0, 50.0);
    const int m = GetParam().margin;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            const bool margin = i < m || j < m || g.rows() - 1 - i < m || g.cols() - 1 - j < m;
            g[i][j] = margin || rng() % GetParam().pit_odds == 0 ? -9999.0 : rng() % 60 == 0 ? -1.5 : terrain(rng);
        }
    Grid<double> plain = copy_of(g);
    const Census census = take_census(g);
    const testing::ReferenceResult slow = testing::reference_fill(plain, 0.0, census.min, census.count_at_min);
    EXPECT_GE(slow.passes, m); // the top margin fills a row a pass
    // However many threads take the bands of the first pass.
    for (unsigned workers : {1u, 3u, 16u}) {
        Grid<double> fast_grid = copy_of(g);
        const FillResult fast = fill_pits(fast_grid, 0.0, census.min, census.count_at_min, {}, workers);
        EXPECT_TRUE(testing::same_bits(fast_grid, plain)) << workers << " threads";
        EXPECT_EQ(fast.passes, slow.passes) << workers << " threads";
        EXPECT_EQ(fast.outcome, FillOutcome::complete) << workers << " threads";
    }
}

void PrintTo(const LargeGrid &g, std::ostream *os) { *os << "margin " << g.margin << ", a pit in " << g.pit_odds; }

INSTANTIATE_TEST_SUITE_P(Margins, FillMatchesPlainLoopOnLargeGrids,
                         ::testing::Values(LargeGrid{3, 40}, LargeGrid{3, 400}, LargeGrid{40, 8}));

TEST(FillMatchesPlainLoop, MeanRoundingOntoThePitLevelIsVisitedAgain)
{
    // 1 + 1ulp three times sums to 3 + 4ulp(1) or 3 + 2ulp(1) and divides back onto 1.0 in some
    // cells: they stay pits and are taken again in later passes.
    std::mt19937_64 rng(99);
    int rounded_onto_level = 0;
    for (int trial = 0; trial < 300; trial++) {
        RandomGrid r = random_grid(rng, Shape::near_level);
        Grid<double> plain = copy_of(r.grid);
        const Census census = take_census(r.grid);
        fill_pits(r.grid, r.pit_level, census.min, census.count_at_min);
        testing::reference_fill(plain, r.pit_level, census.min, census.count_at_min);
        ASSERT_TRUE(testing::same_bits(r.grid, plain));
        for (int i = 0; i < plain.rows(); i++)
            for (int j = 0; j < plain.cols(); j++)
                rounded_onto_level += plain[i][j] == r.pit_level;
    }
    EXPECT_GT(rounded_onto_level, 0);
}

// A grid over rows side by side in one block that belongs to someone else, as a numpy array's:
// filled as a grid of its own is, and its rows left to their owner (a grid that released them
// would free pointers into the block, which the allocator refuses loudly).
TEST(FillPits, ABorrowedGridIsFilledAsItsOwnAndLeavesItsRowsToTheirOwner)
{
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 50; trial++) {
        RandomGrid r = random_grid(rng, Shape::border_voids);
        const int rows = r.grid.rows(), cols = r.grid.cols();
        std::vector<double> block(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
        std::vector<double *> row_pointers(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; i++) {
            row_pointers[static_cast<std::size_t>(i)] = block.data() + static_cast<std::ptrdiff_t>(i) * cols;
            std::copy(r.grid[i], r.grid[i] + cols, row_pointers[static_cast<std::size_t>(i)]);
        }
        const Census census = census_without_nan(r.grid);
        {
            Grid<double> borrowed = Grid<double>::borrowing(row_pointers.data(), rows, cols);
            Grid<double> moved = std::move(borrowed);
            fill_pits(moved, r.pit_level, census.min, census.count_at_min);
        }
        fill_pits(r.grid, r.pit_level, census.min, census.count_at_min);
        Grid<double> back(rows, cols);
        for (int i = 0; i < rows; i++)
            std::copy(row_pointers[static_cast<std::size_t>(i)], row_pointers[static_cast<std::size_t>(i)] + cols,
                      back[i]);
        ASSERT_TRUE(testing::same_bits(back, r.grid)) << "trial " << trial;
    }
}

struct StartCase {
    const char *name;
    std::int64_t voids;
    PitRule rule;
    double pit_level, input_min;
    std::int64_t count_at_min;
};

// The census of every case: elevations from 3.5 (4 cells) up, and voids or none.
TEST(FillingStart, TheVoidsStandBelowEveryElevation)
{
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    const StartCase cases[] = {
        {"at or below 0, no voids", 0, PitRule::at_or_below_zero, 0.0, 3.5, 4},
        {"the lowest, no voids", 0, PitRule::lowest, 3.5, 3.5, 4},
        {"a level, no voids", 0, PitRule::level, 7.25, 3.5, 4},
        {"at or below 0, voids", 5, PitRule::at_or_below_zero, 0.0, minus_infinity, 5},
        {"the lowest, voids: the voids alone", 5, PitRule::lowest, minus_infinity, minus_infinity, 5},
        {"a level, voids", 5, PitRule::level, 7.25, minus_infinity, 5},
    };
    for (const StartCase &c : cases) {
        ElevationCensus census;
        census.any_elevation = true;
        census.min = 3.5;
        census.max = 9.0;
        census.count_at_min = 4;
        census.voids = c.voids;
        const FillingStart start = filling_start(census, c.rule, 7.25);
        EXPECT_EQ(start.pit_level, c.pit_level) << c.name;
        EXPECT_EQ(start.input_min, c.input_min) << c.name;
        EXPECT_EQ(start.count_at_min, c.count_at_min) << c.name;
    }
}

} // namespace
} // namespace karven
