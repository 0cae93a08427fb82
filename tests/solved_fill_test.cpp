// The solved fills against a plain reference: the whole grid's equations written out cell by cell
// from their definition, as one dense system, and solved at once. The fast solve goes group by
// group with its own assembly; both must agree to 1e-9 m, and the valid cells must not move.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>

#include "grid_helpers.h"
#include "solved_fill.h"
#include "sparse_lu_memory.h"
#include "stencil_equations.h"

namespace karven {
namespace {

using testing::Rows;
using testing::copy_of;
using testing::make_grid;
using testing::same_bits;
using testing::largest_error;
using testing::Point;
using testing::point_of;
using testing::stencil_of;
using testing::Weighted;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double hole = -std::numeric_limits<double>::infinity();

// The plain reference: every cell at or below the pit level is an unknown; one dense system.
Grid<double> reference_solve(const Grid<double> &g, double pit_level, FillMethod method)
{
    std::map<std::pair<int, int>, int> unknown;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (g[i][j] <= pit_level)
                unknown.emplace(std::pair{i, j}, static_cast<int>(unknown.size()));
    const auto n = static_cast<Eigen::Index>(unknown.size());
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
    for (const auto &[cell, row] : unknown) {
        const auto [i, j] = cell;
        for (const Weighted &w : stencil_of(method)) {
            const Point p = point_of(g, method, i, j, w.di, w.dj);
            if (!p.used)
                continue;
            // The harmonic: count * u(i, j) - sum of the neighbours = 0.
            const double weight = method == FillMethod::harmonic ? -w.weight : w.weight;
            if (method == FillMethod::harmonic)
                a(row, row) += w.weight;
            if (const auto u = unknown.find({p.i, p.j}); u != unknown.end())
                a(row, u->second) += weight;
            else
                b(row) -= weight * g[p.i][p.j];
        }
    }
    const Eigen::VectorXd x = a.fullPivLu().solve(b);
    Grid<double> out(g.rows(), g.cols());
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            out[i][j] = g[i][j];
    for (const auto &[cell, row] : unknown)
        out[cell.first][cell.second] = x(row);
    return out;
}

// A smooth, tilted surface with a little roughness: every cell well above 0.
Grid<double> terrain(int rows, int cols, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> rough(-0.3, 0.3);
    Grid<double> g(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            g[i][j] = 100.0 + 0.4 * i - 0.25 * j + 3.0 * std::sin(i * 0.35) * std::cos(j * 0.2) + rough(random);
    return g;
}

struct HoleCase {
    const char *name;
    std::vector<std::pair<int, int>> holes; // cells made voids
    std::vector<std::pair<int, int>> kept;  // cells made kept voids (NaN)
    std::vector<std::pair<int, int>> pits;  // cells made valid pits (-2.5, at or below 0)
};

class SolvedFillCase : public ::testing::TestWithParam<std::tuple<HoleCase, FillMethod>> {};

TEST_P(SolvedFillCase, MatchesTheDenseReferenceAndHoldsTheValidCells)
{
    const auto &[c, method] = GetParam();
    Grid<double> g = terrain(13, 17, 7);
    for (const auto &[i, j] : c.holes)
        g[i][j] = hole;
    for (const auto &[i, j] : c.kept)
        g[i][j] = nan_value;
    for (const auto &[i, j] : c.pits)
        g[i][j] = -2.5;
    const Grid<double> before = copy_of(g);
    const Grid<double> expected = reference_solve(before, 0.0, method);

    Grid<double> one = copy_of(g);
    const SolvedFill result = solve_fill(one, 0.0, hole, 1, method, 1);
    Grid<double> many = copy_of(g);
    solve_fill(many, 0.0, hole, 1, method, 5);

    EXPECT_TRUE(same_bits(one, many)) << "the thread count changed the values";
    EXPECT_FALSE(result.lack_of_data);
    EXPECT_EQ(result.filled, static_cast<std::int64_t>(c.holes.size() + c.pits.size()));
    EXPECT_EQ(result.pits_left, 0);
    EXPECT_LT(result.residual, 1e-9);
    EXPECT_LT(largest_error(one, before, 0.0, method), 1e-9);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            if (before[i][j] > 0.0)
                EXPECT_EQ(one[i][j], before[i][j]) << "a valid cell moved at " << i << ", " << j;
            else if (std::isnan(before[i][j]))
                EXPECT_TRUE(std::isnan(one[i][j])) << "a kept void was filled at " << i << ", " << j;
            else
                EXPECT_NEAR(one[i][j], expected[i][j], 1e-9) << "at " << i << ", " << j;
        }
}

std::vector<std::pair<int, int>> block(int i0, int j0, int rows, int cols)
{
    std::vector<std::pair<int, int>> cells;
    for (int i = i0; i < i0 + rows; i++)
        for (int j = j0; j < j0 + cols; j++)
            cells.emplace_back(i, j);
    return cells;
}

const HoleCase hole_cases[] = {
    {"SingleCellInside", {{6, 8}}, {}, {}},
    {"BlockInside", block(4, 5, 3, 4), {}, {}},
    {"AtTheTopEdge", block(0, 6, 2, 3), {}, {}},
    {"InTheCorner", block(0, 0, 3, 2), {}, {}},
    {"InTheFarCorner", block(11, 15, 2, 2), {}, {}},
    {"AlongAWholeSide", block(0, 16, 13, 1), {}, {}},
    {"TouchingDiagonally", {{3, 3}, {4, 4}, {5, 5}, {5, 7}}, {}, {}},
    {"TwoCellsApart", {{6, 3}, {6, 5}, {8, 5}}, {}, {}},
    {"BesideAKeptVoid", block(5, 6, 2, 2), block(5, 8, 3, 2), {}},
    // Three sides and two diagonals of (6, 8) kept: they stand for the centre, whose weight they
    // take to 0; its equation still holds its neighbour.
    {"WhereKeptVoidsTakeTheCentresWeight", [] {
         std::vector<std::pair<int, int>> cells = block(4, 9, 5, 3);
         cells.emplace_back(6, 8);
         return cells;
     }(), {{5, 8}, {7, 8}, {6, 7}, {5, 7}, {7, 7}}, {}},
    {"PitsAndVoidsTogether", block(2, 2, 2, 2), {}, {{2, 4}, {9, 9}, {10, 10}}},
};

INSTANTIATE_TEST_SUITE_P(Holes, SolvedFillCase,
                         ::testing::Combine(::testing::ValuesIn(hole_cases),
                                            ::testing::Values(FillMethod::harmonic, FillMethod::biharmonic)),
                         [](const auto &param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    method_name(std::get<1>(param_info.param));
                         });

// Elevations of large magnitude (an Int32 DEM in millimetres, a projected grid's eastings): an
// equation holds to the rounding of the values it involves, a few units in their last place,
// which beyond a million is more than 1e-9. Small holes take the dense solver, the large one the
// sparse solver.
TEST(SolvedFill, LargeValuesHoldTheirEquationsToTheirRounding)
{
    struct Hole {
        int i0, j0, rows, cols;
    };
    for (const double offset : {2.0e6, 8.8e6, 1.0e7, 2.0e9})
        for (const FillMethod method : {FillMethod::harmonic, FillMethod::biharmonic})
            for (const Hole h : {Hole{6, 8, 1, 1}, Hole{4, 5, 3, 4}, Hole{0, 0, 3, 2}, Hole{3, 3, 10, 20}}) {
                Grid<double> g = terrain(20, 30, 11);
                for (int i = 0; i < g.rows(); i++)
                    for (int j = 0; j < g.cols(); j++)
                        g[i][j] = offset + std::round(1000.0 * g[i][j]);
                for (int i = h.i0; i < h.i0 + h.rows; i++)
                    for (int j = h.j0; j < h.j0 + h.cols; j++)
                        g[i][j] = hole;
                const Grid<double> before = copy_of(g);
                const Grid<double> expected = reference_solve(before, 0.0, method);
                const std::string what = std::string(method_name(method)) + " around " + std::to_string(offset) +
                                         ", a hole of " + std::to_string(h.rows * h.cols);
                SolvedFill result;
                try {
                    result = solve_fill(g, 0.0, hole, h.rows * h.cols, method, 2);
                } catch (const UnsolvableGroup &e) {
                    ADD_FAILURE() << what << ": " << e.what();
                    continue;
                }
                EXPECT_EQ(result.filled, h.rows * h.cols) << what;
                // The reference rounds too: both within a millionth of a millimetre of the values' scale.
                double worst = 0.0;
                for (int i = h.i0; i < h.i0 + h.rows; i++)
                    for (int j = h.j0; j < h.j0 + h.cols; j++)
                        worst = std::max(worst, std::fabs(g[i][j] - expected[i][j]));
                EXPECT_LE(worst, 1e-12 * offset) << what;
            }
}

// One hole of 100,000 cells: the large groups take the sparse solver.
TEST(SolvedFill, AHundredThousandCellHoleHoldsItsEquations)
{
    for (const FillMethod method : {FillMethod::harmonic, FillMethod::biharmonic}) {
        Grid<double> g = terrain(340, 340, 3);
        for (int i = 10; i < 326; i++)
            for (int j = 12; j < 336; j++)
                if ((i - 10) * 324 + (j - 12) < 100000)
                    g[i][j] = hole;
        const Grid<double> before = copy_of(g);
        const SolvedFill result = solve_fill(g, 0.0, hole, 100000, method, 4);
        EXPECT_EQ(result.filled, 100000);
        EXPECT_LT(largest_error(g, before, 0.0, method), 1e-9) << method_name(method);
    }
}

// Groups larger than a factorisation takes are solved on the lattice of their cells. Every equation
// holds as the plain definition writes it, the valid cells keep their bits, and the values are the
// same bits on any number of threads. Where the grid's edge or kept voids take stencil points in,
// the biharmonic's equations are not symmetric.
struct LargeCase {
    const char *name;
    int rows, cols;
    void (*punch)(Grid<double> &);
};

// The terrain above, raised so that a wide grid stays above 0.
Grid<double> high_terrain(int rows, int cols, unsigned seed)
{
    Grid<double> g = terrain(rows, cols, seed);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            g[i][j] += 0.25 * cols;
    return g;
}

void punch_block(Grid<double> &g, int i0, int j0, int rows, int cols, double value)
{
    for (int i = i0; i < i0 + rows; i++)
        for (int j = j0; j < j0 + cols; j++)
            g[i][j] = value;
}

const LargeCase large_cases[] = {
    {"Lake", 240, 250, [](Grid<double> &g) { punch_block(g, 20, 25, 190, 180, hole); }},
    {"LakeAtTheCorner", 240, 250, [](Grid<double> &g) { punch_block(g, 0, 0, 170, 160, hole); }},
    {"LakeWithIslandsAndKeptVoids", 240, 250,
     [](Grid<double> &g) {
         const Grid<double> valid = copy_of(g);
         punch_block(g, 10, 10, 220, 230, hole);
         punch_block(g, 60, 60, 20, 30, nan_value);
         punch_block(g, 150, 40, 3, 100, nan_value);
         for (int i = 30; i < 220; i += 37)
             for (int j = 30; j < 230; j += 41)
                 g[i][j] = valid[i][j]; // a single valid cell
         for (int i = 100; i < 120; i++)
             for (int j = 170; j < 185; j++)
                 g[i][j] = valid[i][j];
         g[200][200] = -2.5; // a pit among the voids
     }},
    {"VoidMargin", 260, 250,
     [](Grid<double> &g) {
         for (int i = 0; i < g.rows(); i++)
             for (int j = 0; j < g.cols(); j++)
                 if (i < 40 || j < 30 || i >= g.rows() - 25 || j >= g.cols() - 35)
                     g[i][j] = hole;
     }},
};

class LargeGroup : public ::testing::TestWithParam<std::tuple<LargeCase, FillMethod>> {};

TEST_P(LargeGroup, HoldsEveryEquationTheSameOnAnyThreads)
{
    const auto &[c, method] = GetParam();
    Grid<double> g = high_terrain(c.rows, c.cols, 5);
    c.punch(g);
    const Grid<double> before = copy_of(g);
    Grid<double> one = copy_of(g), many = copy_of(g);
    const SolvedFill result = solve_fill(one, 0.0, hole, 1, method, 1);
    solve_fill(many, 0.0, hole, 1, method, 15);
    EXPECT_TRUE(same_bits(one, many)) << "the thread count changed the values";
    EXPECT_EQ(result.pits_left, 0);
    EXPECT_LT(result.residual, 1e-9);
    EXPECT_LT(largest_error(one, before, 0.0, method), 1e-9);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (before[i][j] > 0.0) {
                ASSERT_EQ(one[i][j], before[i][j]) << "a valid cell moved at " << i << ", " << j;
            }
}

INSTANTIATE_TEST_SUITE_P(Groups, LargeGroup,
                         ::testing::Combine(::testing::ValuesIn(large_cases),
                                            ::testing::Values(FillMethod::harmonic, FillMethod::biharmonic)),
                         [](const auto &param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    method_name(std::get<1>(param_info.param));
                         });

// A square lake of `lake` cells a side from row `row`, column `col` of a grid of `side` cells a
// side: every equation holds, the same bits on 1, 2 and 15 threads.
void expect_a_lake_to_hold_on_any_threads(int side, int lake, int row, int col, unsigned seed)
{
    for (const FillMethod method : {FillMethod::harmonic, FillMethod::biharmonic}) {
        SCOPED_TRACE(method_name(method));
        Grid<double> g = high_terrain(side, side, seed);
        punch_block(g, row, col, lake, lake, hole);
        const Grid<double> before = copy_of(g);
        Grid<double> one = copy_of(g);
        const SolvedFill result = solve_fill(one, 0.0, hole, 1, method, 1);
        EXPECT_EQ(result.filled, std::int64_t{lake} * lake);
        EXPECT_LT(largest_error(one, before, 0.0, method), 1e-9);
        for (const unsigned threads : {2u, 15u}) {
            Grid<double> other = copy_of(g);
            solve_fill(other, 0.0, hole, 1, method, threads);
            EXPECT_TRUE(same_bits(one, other)) << threads << " threads changed the values";
        }
    }
}

// A lake of one and a half million cells (a smaller one under the sanitizers, which slow the
// solve tenfold).
TEST(SolvedFill, ALakeOfMillionsOfCellsHoldsItsEquationsOnAnyThreads)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    expect_a_lake_to_hold_on_any_threads(300, 250, 40, 35, 11);
#else
    expect_a_lake_to_hold_on_any_threads(1300, 1225, 40, 35, 11);
#endif
}

// A void of sixteen million cells, a 4000 x 4000 hole in a grid of 8000 x 8000. Minutes on one
// thread and 6 GB: only with KARVEN_EXHAUSTIVE=1 in the environment.
TEST(SolvedFill, AVoidOfSixteenMillionCellsHoldsItsEquationsOnAnyThreads)
{
    if (std::getenv("KARVEN_EXHAUSTIVE") == nullptr)
        GTEST_SKIP() << "set KARVEN_EXHAUSTIVE=1";
    expect_a_lake_to_hold_on_any_threads(8000, 4000, 2000, 2000, 17);
}

// A grid void but for one cell (a smaller one under the sanitizers): every equation holds with
// every cell at that cell's value, the one solution; the biharmonic's iterations from 0 did not
// find it in a million cells, and the group was refused.
TEST(SolvedFill, AVoidAroundASingleValidCellTakesItsValue)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int side = 301;
#else
    const int side = 1001;
#endif
    for (const FillMethod method : {FillMethod::harmonic, FillMethod::biharmonic}) {
        SCOPED_TRACE(method_name(method));
        Grid<double> g(side, side);
        for (int i = 0; i < side; i++)
            for (int j = 0; j < side; j++)
                g[i][j] = hole;
        g[side / 2][side / 2] = 123.25;
        const Grid<double> before = copy_of(g);
        SolvedFill result;
        ASSERT_NO_THROW(result = solve_fill(g, 0.0, hole, 1, method, 15));
        EXPECT_EQ(result.filled, std::int64_t{side} * side - 1);
        EXPECT_LT(largest_error(g, before, 0.0, method), 1e-9);
        for (int i = 0; i < side; i++)
            for (int j = 0; j < side; j++)
                ASSERT_NEAR(g[i][j], 123.25, 1e-9) << i << ", " << j;
    }
}

// A lake beyond what a factorisation takes, in millimetres: its iterations stop at the rounding
// of its values, which is more than 1e-9, and the group is solved, not refused (too slow under
// the sanitizers).
TEST(SolvedFill, ALakeTooLargeToFactoriseSolvesInMillimetres)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a million cells are too slow under the sanitizers";
#endif
    const int side = 1040, lake = 1005; // 1,010,025 cells: more than a biharmonic factorisation takes
    Grid<double> g = high_terrain(side, side, 13);
    for (int i = 0; i < side; i++)
        for (int j = 0; j < side; j++)
            g[i][j] = 2.0e6 + std::round(1000.0 * g[i][j]);
    punch_block(g, 17, 18, lake, lake, hole);
    const Grid<double> before = copy_of(g);
    SolvedFill result;
    ASSERT_NO_THROW(result = solve_fill(g, 0.0, hole, 1, FillMethod::biharmonic, 15));
    EXPECT_EQ(result.filled, std::int64_t{lake} * lake);
    // A few hundred units in the last place of 2e6, a millionth of the millimetres' step.
    EXPECT_LT(largest_error(g, before, 0.0, FillMethod::biharmonic), 1e-7);
}

// A solve asked to stop stops with SolveStopped: before a large group, while its equations and
// lattices are made, or within its iterations; its cells keep their values until it is solved.
TEST(SolvedFill, AStopAskedWithinALargeGroupsSolveLeavesItsCells)
{
    for (const int asked_at : {1, 3, 6, 20}) {
        Grid<double> g = high_terrain(300, 300, 13);
        punch_block(g, 20, 20, 260, 260, hole);
        int asked = 0;
        EXPECT_THROW(solve_fill(g, 0.0, hole, 1, FillMethod::biharmonic, 2, {}, [&] { return ++asked >= asked_at; }),
                     SolveStopped);
        EXPECT_EQ(asked, asked_at);
        for (int i = 20; i < 280; i++)
            for (int j = 20; j < 280; j++)
                ASSERT_EQ(g[i][j], hole) << i << ", " << j;
    }
}

// The sparse LU of a large biharmonic group grows its storage as the factorisation fills in. Storage
// that cannot grow (here, more bytes than an address holds) is std::bad_alloc, "not enough memory"
// to the programs, with the storage it had whole: never freed twice, never a factorisation that
// failed, which would be taken for a group with nothing to draw from.
TEST(SolvedFill, SparseStorageThatCannotGrowIsNotEnoughMemoryAndKeepsItsValues)
{
    struct Storage : Eigen::internal::SparseLUImpl<double, int> {
        using SparseLUImpl::expand;
    } lu;
    const Eigen::Index beyond_memory = Eigen::Index{1} << 62;
    Eigen::VectorXd values{{1.5, -2.0, 3.25}};
    Eigen::VectorXi places{{7, 8, 9}};
    Eigen::Index length = beyond_memory, expansions = 1;
    EXPECT_THROW(lu.expand(values, length, 3, 0, expansions), std::bad_alloc);
    EXPECT_THROW(lu.expand(places, length, 3, 0, expansions), std::bad_alloc);
    EXPECT_EQ(length, beyond_memory);
    EXPECT_EQ(expansions, 1);
    EXPECT_EQ(values, Eigen::VectorXd({{1.5, -2.0, 3.25}}));
    EXPECT_EQ(places, Eigen::VectorXi({{7, 8, 9}}));
    // A first allocation that fails is Eigen's to retry smaller.
    Eigen::VectorXd first;
    Eigen::Index none = 0;
    EXPECT_EQ(lu.expand(first, length, 0, 0, none), -1);
    EXPECT_EQ(first.size(), 0);
    // Storage that can grow grows by half, its values kept.
    length = 3;
    lu.expand(values, length, 3, 0, expansions);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(values.head(3), Eigen::VectorXd({{1.5, -2.0, 3.25}}));
}

struct LackCase {
    const char *name;
    Rows rows;
    double pit_level;
    double input_min;
    std::int64_t count_at_min;
    bool lack;
    std::int64_t left;
};

class SolvedFillLack : public ::testing::TestWithParam<LackCase> {};

TEST_P(SolvedFillLack, AsThePassesDecide)
{
    const LackCase &c = GetParam();
    for (const FillMethod method : {FillMethod::harmonic, FillMethod::biharmonic}) {
        Grid<double> g = make_grid(c.rows);
        const SolvedFill result = solve_fill(g, c.pit_level, c.input_min, c.count_at_min, method, 2);
        EXPECT_EQ(result.lack_of_data, c.lack) << method_name(method);
        EXPECT_EQ(result.pits_left, c.left) << method_name(method);
    }
}

const LackCase lack_cases[] = {
    {"EveryCellAPit", {{-1, -2}, {-3, -1}}, 0.0, -3, 1, true, 4},
    {"NoCellAPit", {{5, 6}, {7, 8}}, 0.0, 5, 1, true, 0},
    {"EveryCellAVoid", {{hole, hole}, {hole, hole}}, 0.0, hole, 4, true, 4},
    // A pit above the minimum with nothing but kept voids within two cells stays; the minimum is filled.
    {"PitWalledInByKeptVoids",
     {{nan_value, nan_value, nan_value, nan_value, nan_value, 9, 9},
      {nan_value, nan_value, nan_value, nan_value, nan_value, 9, 9},
      {nan_value, nan_value, -1, nan_value, nan_value, 9, 9},
      {nan_value, nan_value, nan_value, nan_value, nan_value, 9, 9},
      {nan_value, nan_value, nan_value, nan_value, nan_value, 9, -4}},
     0.0, -4, 1, false, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SolvedFillLack, ::testing::ValuesIn(lack_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace karven
