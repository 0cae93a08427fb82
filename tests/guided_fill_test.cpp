// The fill guided by a second DEM, checked against the equations written out from their
// definition: the correction (fill minus guide) satisfies the method's stencil at every filled
// cell, meets the grid's cells around the void, and leaves every other cell as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "grid_helpers.h"
#include "guided_fill.h"
#include "stencil_equations.h"

namespace karven {
namespace {

using testing::largest_error;
using testing::copy_of;
using testing::same_bits;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double hole = -std::numeric_limits<double>::infinity();
constexpr double pit_level = 0.0;

// Rough ground: a swell and a scatter of bumps no interpolation of the void's rim can guess.
Grid<double> rough_ground(int rows, int cols, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> bump(-1.5, 1.5);
    Grid<double> g(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            g[i][j] = 120.0 + 6.0 * std::sin(0.31 * i) * std::cos(0.23 * j) + bump(random);
    return g;
}

// The grid's voids: a lake inside, a cut at the border, a hole beside a kept void, and one pit
// (a cell below the pit level).
void punch_voids(Grid<double> &g)
{
    for (int i = 6; i < 15; i++)
        for (int j = 5; j < 17; j++)
            g[i][j] = hole;
    for (int i = 20; i < 26; i++)
        for (int j = 0; j < 4; j++)
            g[i][j] = hole;
    for (int j = 22; j < 25; j++)
        g[3][j] = nan_value; // kept
    g[4][23] = g[5][23] = g[5][24] = hole;
    g[18][15] = -3.0;
}

// The correction a fill made: output minus guide at the filled cells, input minus guide around
// them (the cells to fill, -infinity, in `before`).
void corrections(const Grid<double> &input, const Grid<double> &output, const Grid<double> &guide,
                 Grid<double> &before, Grid<double> &after)
{
    before = Grid<double>(input.rows(), input.cols());
    after = Grid<double>(input.rows(), input.cols());
    for (int i = 0; i < input.rows(); i++)
        for (int j = 0; j < input.cols(); j++) {
            const double v = input[i][j];
            before[i][j] = std::isnan(v) ? nan_value : v <= pit_level ? hole : v - guide[i][j];
            after[i][j] = std::isnan(v) ? nan_value : output[i][j] - guide[i][j];
        }
}

// Every cell that was not to be filled keeps its bits; every one to be filled has a value.
void expect_only_voids_changed(const Grid<double> &input, const Grid<double> &output)
{
    for (int i = 0; i < input.rows(); i++)
        for (int j = 0; j < input.cols(); j++) {
            const double v = input[i][j];
            if (std::isnan(v))
                EXPECT_TRUE(std::isnan(output[i][j])) << i << "," << j;
            else if (v > pit_level)
                EXPECT_EQ(std::memcmp(&v, &output[i][j], sizeof v), 0) << i << "," << j;
            else
                EXPECT_TRUE(std::isfinite(output[i][j]) && output[i][j] > pit_level) << i << "," << j;
        }
}

class GuidedFillTest : public ::testing::TestWithParam<FillMethod> {};

TEST_P(GuidedFillTest, CorrectionMeetsTheRimAndHoldsItsEquation)
{
    const FillMethod method = GetParam();
    Grid<double> input = rough_ground(30, 28, 7);
    punch_voids(input);
    // A guide of other bumps on a tilt: the differences around the voids vary.
    Grid<double> guide = rough_ground(30, 28, 8);
    for (int i = 0; i < 30; i++)
        for (int j = 0; j < 28; j++)
            guide[i][j] += 0.05 * i - 0.02 * j;
    Grid<double> output = copy_of(input);
    const GuidedFill done = guided_fill(output, copy_of(guide), pit_level, 0.0, 0, method, 1);
    EXPECT_EQ(done.fill.groups, done.guided_groups);
    EXPECT_EQ(done.fill.filled, 9 * 12 + 6 * 4 + 3 + 1);
    EXPECT_EQ(done.fill.pits_left, 0);
    EXPECT_LE(done.fill.residual, 1e-9);
    expect_only_voids_changed(input, output);
    Grid<double> before, after;
    corrections(input, output, guide, before, after);
    EXPECT_LE(largest_error(after, before, -HUGE_VAL, method), 1e-9);
}

TEST_P(GuidedFillTest, SameBitsOnAnyNumberOfThreads)
{
    const FillMethod method = GetParam();
    Grid<double> input = rough_ground(30, 28, 3);
    punch_voids(input);
    Grid<double> guide = rough_ground(30, 28, 4);
    for (int j = 10; j < 28; j++)
        guide[9][j] = guide[10][j] = nan_value;
    Grid<double> one = copy_of(input), many = copy_of(input);
    guided_fill(one, copy_of(guide), pit_level, 0.0, 0, method, 1);
    guided_fill(many, copy_of(guide), pit_level, 0.0, 0, method, 4);
    EXPECT_TRUE(same_bits(one, many));
}

TEST_P(GuidedFillTest, GuideOffByAConstantComesBackPlusThatConstant)
{
    const FillMethod method = GetParam();
    const Grid<double> guide = rough_ground(30, 28, 11);
    constexpr double offset = -2.375;
    Grid<double> input(30, 28);
    for (int i = 0; i < 30; i++)
        for (int j = 0; j < 28; j++)
            input[i][j] = guide[i][j] + offset;
    punch_voids(input);
    Grid<double> output = copy_of(input);
    guided_fill(output, copy_of(guide), pit_level, 0.0, 0, method, 2);
    expect_only_voids_changed(input, output);
    for (int i = 0; i < 30; i++)
        for (int j = 0; j < 28; j++) {
            if (input[i][j] <= pit_level) {
                EXPECT_NEAR(output[i][j], guide[i][j] + offset, 1e-9) << i << "," << j;
            }
        }
}

// A tilted plane is the fill of any plane around it, harmonic or biharmonic: a guide that is the
// plane off by a constant, with no value over part of the void and of its rim, must give the
// plane back exactly, its gap continued without a seam.
TEST_P(GuidedFillTest, GuidePartlyWithoutValuesContinuesAcrossItsGap)
{
    const FillMethod method = GetParam();
    const auto plane = [](int i, int j) { return 100.0 + 0.37 * i - 0.21 * j; };
    Grid<double> input(30, 28), guide(30, 28);
    for (int i = 0; i < 30; i++)
        for (int j = 0; j < 28; j++) {
            input[i][j] = plane(i, j);
            guide[i][j] = (j >= 11 && j < 19 && i >= 5 && i < 16) ? nan_value : plane(i, j) + 4.0;
        }
    for (int i = 6; i < 15; i++)
        for (int j = 5; j < 17; j++)
            input[i][j] = hole;
    Grid<double> output = copy_of(input);
    const GuidedFill done = guided_fill(output, copy_of(guide), pit_level, 0.0, 0, method, 1);
    EXPECT_EQ(done.guided_groups, 1);
    for (int i = 6; i < 15; i++)
        for (int j = 5; j < 17; j++)
            EXPECT_NEAR(output[i][j], plane(i, j), 1e-9) << i << "," << j;
}

// Where the guide has no value, the fill satisfies the method's own equation, as the unguided
// fill does: at every void cell in the guide's gap.
TEST_P(GuidedFillTest, UnguidedEquationHoldsInTheGuidesGap)
{
    const FillMethod method = GetParam();
    Grid<double> input = rough_ground(30, 28, 5);
    punch_voids(input);
    Grid<double> guide = rough_ground(30, 28, 6);
    for (int i = 0; i < 11; i++)
        for (int j = 0; j < 28; j++)
            guide[i][j] = nan_value;
    Grid<double> output = copy_of(input);
    guided_fill(output, copy_of(guide), pit_level, 0.0, 0, method, 1);
    expect_only_voids_changed(input, output);
    Grid<double> in_gap = copy_of(input);
    for (int i = 0; i < 30; i++)
        for (int j = 0; j < 28; j++)
            if (!std::isnan(input[i][j]))
                in_gap[i][j] = input[i][j] <= pit_level && std::isnan(guide[i][j]) ? hole : 1.0;
    EXPECT_LE(largest_error(output, in_gap, -HUGE_VAL, method), 1e-9);
}

// A group the guide does not reach, not even through its gaps filled near the groups, is filled as
// the unguided fill fills it, to the bit, beside one it guides.
TEST_P(GuidedFillTest, GroupWithoutGuideFilledAsWithoutOne)
{
    const FillMethod method = GetParam();
    Grid<double> input = rough_ground(40, 20, 9), guide = rough_ground(40, 20, 10);
    for (int i = 4; i < 11; i++)
        for (int j = 5; j < 16; j++)
            input[i][j] = hole;
    for (int i = 30; i < 36; i++)
        for (int j = 0; j < 4; j++)
            input[i][j] = hole; // cut by the border, far within the guide's gap
    for (int i = 20; i < 40; i++)
        for (int j = 0; j < 20; j++)
            guide[i][j] = nan_value;
    Grid<double> guided = copy_of(input), unguided = copy_of(input);
    const GuidedFill done = guided_fill(guided, copy_of(guide), pit_level, 0.0, 0, method, 1);
    solve_fill(unguided, pit_level, 0.0, 0, method, 1);
    EXPECT_EQ(done.fill.groups, 2);
    EXPECT_EQ(done.guided_groups, 1);
    for (int i = 30; i < 36; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(guided[i][j], unguided[i][j]) << i << "," << j;
    EXPECT_NE(guided[7][10], unguided[7][10]);
}

INSTANTIATE_TEST_SUITE_P(Methods, GuidedFillTest, ::testing::Values(FillMethod::harmonic, FillMethod::biharmonic),
                         [](const auto &param_info) { return std::string(method_name(param_info.param)); });

TEST(GuidedFill, RefusesThePassesAndAGuideOfAnotherSize)
{
    Grid<double> grid = rough_ground(8, 8, 1);
    grid[4][4] = hole;
    const Grid<double> guide = rough_ground(8, 8, 2), smaller = rough_ground(8, 7, 2);
    EXPECT_THROW(guided_fill(grid, copy_of(guide), pit_level, 0.0, 0, FillMethod::mean, 1), std::invalid_argument);
    EXPECT_THROW(guided_fill(grid, copy_of(smaller), pit_level, 0.0, 0, FillMethod::harmonic, 1), std::invalid_argument);
    EXPECT_EQ(grid[4][4], hole);
}

} // namespace
} // namespace karven
