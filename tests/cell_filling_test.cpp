#include "cell_filling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid_helpers.h"
#include "plain_order.h"
#include "reference_filling.h"

namespace karven {
namespace {

using testing::make_grid;
using testing::copy_of;
using testing::plain_order;
using testing::ReferencePass;

using Cells = std::vector<CellPosition>;

// --- Grids to fill -----------------------------------------------------------------------------

// A block of pits in a frame of NaN open at its bottom right corner alone, so that it fills
// backwards, a row and a column a pass: at the minimum, it makes the passes go on; above it, it
// goes on filling when the pits at the minimum are done with and the passes stop.
enum class Block { none, at_minimum, above_minimum };

struct GridCase {
    const char *name;
    int rows, cols;
    double pit_odds; // a cell's chance to be a pit
    double nan_odds; // to be a NaN, a void kept
    int margin;      // cells this near the border are pits 7 times in 10
    bool voids;      // the lowest pits are voids (-infinity) rather than -9999
    Block block;
    bool near_level; // valid cells a few ulps above the level: means round onto it
    int trials;
};

void PrintTo(const GridCase &c, std::ostream *os) { *os << c.name; }

struct Filling {
    Grid<double> grid;
    double pit_level;
    double input_min;
    std::int64_t count_at_min;
};

Filling random_filling(const GridCase &c, std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0), terrain(5.0, 50.0);
    const double level = c.near_level ? 0.1 : 0.0, lowest = c.voids ? -HUGE_VAL : -9999.0;
    // Near the level, the pits are now and then all at it: means that round onto it leave cells at
    // the minimum.
    const bool at_level_only = c.near_level && rng() % 2 == 0;
    Grid<double> g(c.rows, c.cols);
    for (int i = 0; i < c.rows; i++)
        for (int j = 0; j < c.cols; j++) {
            const bool edge = i < c.margin || j < c.margin || c.rows - 1 - i < c.margin || c.cols - 1 - j < c.margin;
            double v = std::round(terrain(rng) * 1000.0) / 1000.0;
            if (c.near_level) {
                v = level;
                for (int k = static_cast<int>(rng() % 4); k >= 0; k--)
                    v = std::nextafter(v, 2.0);
            }
            if (unit(rng) < c.nan_odds)
                v = std::nan("");
            else if ((edge && unit(rng) < 0.7) || unit(rng) < c.pit_odds)
                v = c.near_level ? (at_level_only || unit(rng) < 0.5 ? level : std::nextafter(level, 0.0))
                                 : (unit(rng) < 0.8 ? lowest : -unit(rng) * 3.0);
            g[i][j] = v;
        }
    if (c.block != Block::none) {
        const auto up_to = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)); };
        const int h = 2 + up_to(c.rows / 2 - 2), w = 2 + up_to(c.cols / 2 - 2);
        const int top = 1 + up_to(c.rows - h - 2), left = 1 + up_to(c.cols - w - 2);
        for (int i = top - 1; i <= top + h; i++)
            for (int j = left - 1; j <= left + w; j++) {
                const bool inside = i >= top && i < top + h && j >= left && j < left + w;
                g[i][j] = !inside ? std::nan("") : c.block == Block::at_minimum ? lowest : -1.0;
            }
        g[top + h][left + w] = 20.0; // the one way in
    }
    double input_min = HUGE_VAL;
    for (int i = 0; i < c.rows; i++)
        for (int j = 0; j < c.cols; j++)
            if (!std::isnan(g[i][j]))
                input_min = std::min(input_min, g[i][j]);
    std::int64_t count = 0;
    for (int i = 0; i < c.rows; i++)
        for (int j = 0; j < c.cols; j++)
            count += g[i][j] == input_min;
    // Now and then every pit is at the minimum: the level is the minimum itself.
    const double pit_level = !c.near_level && c.block == Block::none && rng() % 4 == 0 ? input_min : level;
    return {std::move(g), pit_level, input_min, count};
}

bool is_pit_cell(const Grid<double> &g, CellPosition c, double level) { return g[c.row][c.col] <= level; }

Cells pits_of(const Grid<double> &g, double level)
{
    Cells pits;
    for (const CellPosition c : plain_order(g.rows(), g.cols()))
        if (is_pit_cell(g, c, level))
            pits.push_back(c);
    return pits;
}

// The 8-connected components of the pits of a grid, each in the plain loop's order.
std::vector<Cells> pit_components(const Grid<double> &g, double level)
{
    const int rows = g.rows(), cols = g.cols();
    const auto at = [&](CellPosition c) { return static_cast<std::size_t>(c.row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c.col); };
    std::vector<std::size_t> turn(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const Cells order = plain_order(rows, cols);
    for (std::size_t k = 0; k < order.size(); k++)
        turn[at(order[k])] = k;
    std::vector<bool> seen(turn.size(), false);
    std::vector<Cells> components;
    for (const CellPosition start : order) {
        if (!is_pit_cell(g, start, level) || seen[at(start)])
            continue;
        Cells component = {start};
        seen[at(start)] = true;
        for (std::size_t k = 0; k < component.size(); k++)
            for (int di = -1; di <= 1; di++)
                for (int dj = -1; dj <= 1; dj++) {
                    const CellPosition n{component[k].row + di, component[k].col + dj};
                    if (n.row >= 0 && n.row < rows && n.col >= 0 && n.col < cols && !seen[at(n)] &&
                        is_pit_cell(g, n, level)) {
                        seen[at(n)] = true;
                        component.push_back(n);
                    }
                }
        std::sort(component.begin(), component.end(),
                  [&](CellPosition a, CellPosition b) { return turn[at(a)] < turn[at(b)]; });
        components.push_back(std::move(component));
    }
    return components;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

GridPlace whole_of(const Grid<double> &g) { return {0, 0, g.rows(), g.cols()}; }

// The plain loop's run: the grid it leaves, and what each pass did.
struct PlainRun {
    Grid<double> grid;
    std::int64_t passes;
    std::vector<ReferencePass> trace;
};

PlainRun plain_run(const Filling &f)
{
    PlainRun run{copy_of(f.grid), 0, {}};
    run.passes = testing::reference_fill(run.grid, f.pit_level, f.input_min, f.count_at_min, &run.trace).passes;
    return run;
}

Grid<double> after_plain_passes(const Filling &f, std::int64_t passes)
{
    Grid<double> g = copy_of(f.grid);
    for (std::int64_t p = 0; p < passes; p++)
        testing::reference_pass(g, f.pit_level);
    return g;
}

// The cells of the set against those of a grid that `place` puts them in.
::testing::AssertionResult same_values(const PitCells &set, const Cells &cells, const Grid<double> &g,
                                       CellPosition place = {})
{
    for (std::size_t k = 0; k < cells.size(); k++) {
        const double expected = g[place.row + cells[k].row][place.col + cells[k].col];
        if (!same_bits(set.value(static_cast<std::uint32_t>(k)), expected))
            return ::testing::AssertionFailure() << "cell (" << cells[k].row << ", " << cells[k].col << "): "
                                                 << set.value(static_cast<std::uint32_t>(k)) << " for " << expected;
    }
    return ::testing::AssertionSuccess();
}

class CellFillingMatchesPlainLoop : public ::testing::TestWithParam<GridCase> {};

// Every pit of the grid in one set: its values, its counts at the minimum pass by pass, what it
// stored and filled, all as the plain loop's.
TEST_P(CellFillingMatchesPlainLoop, EveryPitOfTheGridAsOneSet)
{
    const GridCase &c = GetParam();
    std::mt19937_64 rng(11);
    std::int64_t multi_pass = 0, rounded_onto_level = 0;
    for (int trial = 0; trial < c.trials; trial++) {
        const Filling f = random_filling(c, rng);
        const PlainRun plain = plain_run(f);
        const Cells pits = pits_of(f.grid, f.pit_level);
        PitCells set = collect_pits(f.grid, pits, f.pit_level, whole_of(f.grid));
        ASSERT_EQ(set.size(), pits.size());
        const CellFillLog log = fill_cells(set, f.pit_level, f.input_min, plain.passes);
        ASSERT_TRUE(same_values(set, pits, plain.grid)) << "trial " << trial;
        ASSERT_LE(log.passes, plain.passes) << "trial " << trial;
        ASSERT_TRUE(log.settled || log.passes == plain.passes) << "trial " << trial;
        ASSERT_EQ(log.count_change.size(), static_cast<std::size_t>(log.passes));
        std::int64_t count = f.count_at_min, stores = 0;
        double lowest = HUGE_VAL;
        for (std::int64_t p = 0; p < plain.passes; p++) {
            const ReferencePass &pass = plain.trace[static_cast<std::size_t>(p)];
            if (p < log.passes) {
                count += log.count_change[static_cast<std::size_t>(p)];
                stores += pass.stored.stores;
            }
            lowest = std::min(lowest, pass.stored.lowest); // a settled set stores the same again
            rounded_onto_level += pass.stored.lowest <= f.pit_level;
            ASSERT_EQ(count, pass.count_at_min) << "trial " << trial << ", pass " << p + 1;
        }
        EXPECT_EQ(log.stores, stores) << "trial " << trial;
        EXPECT_TRUE(same_bits(log.lowest_stored, lowest)) << "trial " << trial;
        const auto pits_left = static_cast<std::int64_t>(pits_of(plain.grid, f.pit_level).size());
        EXPECT_EQ(log.pits, static_cast<std::int64_t>(pits.size())) << "trial " << trial;
        EXPECT_EQ(log.filled, log.pits - pits_left) << "trial " << trial;
        multi_pass += plain.passes > 2;
    }
    if (c.margin > 1 || c.block == Block::at_minimum) {
        EXPECT_GT(multi_pass, 0); // the case is there for its long runs
    }
    if (c.near_level) {
        EXPECT_GT(rounded_onto_level, 0); // and this one for its pits that wait
    }
}

// Each component alone gives its cells the values of the whole run, after the run's passes and
// after fewer; a component that goes on filling when the run stops is cut short with it.
TEST_P(CellFillingMatchesPlainLoop, EachComponentAlone)
{
    const GridCase &c = GetParam();
    std::mt19937_64 rng(12);
    std::int64_t cut_short = 0;
    for (int trial = 0; trial < c.trials; trial++) {
        const Filling f = random_filling(c, rng);
        const PlainRun plain = plain_run(f);
        const std::int64_t fewer = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(plain.passes));
        const Grid<double> partial = after_plain_passes(f, fewer);
        for (const Cells &component : pit_components(f.grid, f.pit_level)) {
            PitCells set = collect_pits(f.grid, component, f.pit_level, whole_of(f.grid));
            const CellFillLog log = fill_cells(set, f.pit_level, f.input_min, plain.passes);
            ASSERT_TRUE(same_values(set, component, plain.grid)) << "trial " << trial;
            cut_short += !log.settled;
            PitCells again = collect_pits(f.grid, component, f.pit_level, whole_of(f.grid));
            fill_cells(again, f.pit_level, f.input_min, fewer);
            ASSERT_TRUE(same_values(again, component, partial)) << "trial " << trial << ", " << fewer << " passes";
        }
    }
    if (c.block == Block::above_minimum) {
        EXPECT_GT(cut_short, 0); // the block above the minimum outlasts the run
    }
}

// A window of the grid around a component, placed in the whole grid: the same values and the same
// log as the component taken from the whole grid.
TEST_P(CellFillingMatchesPlainLoop, AWindowAroundAComponent)
{
    const GridCase &c = GetParam();
    std::mt19937_64 rng(13);
    std::int64_t inner_windows = 0;
    for (int trial = 0; trial < c.trials; trial++) {
        const Filling f = random_filling(c, rng);
        const PlainRun plain = plain_run(f);
        std::vector<Cells> components = pit_components(f.grid, f.pit_level);
        std::shuffle(components.begin(), components.end(), rng);
        components.resize(std::min<std::size_t>(components.size(), 6));
        for (const Cells &component : components) {
            int top = f.grid.rows(), bottom = 0, left = f.grid.cols(), right = 0;
            for (const CellPosition p : component) {
                top = std::min(top, p.row);
                bottom = std::max(bottom, p.row);
                left = std::min(left, p.col);
                right = std::max(right, p.col);
            }
            const auto spare = [&] { return 1 + static_cast<int>(rng() % 3); };
            top = std::max(0, top - spare());
            left = std::max(0, left - spare());
            bottom = std::min(f.grid.rows() - 1, bottom + spare());
            right = std::min(f.grid.cols() - 1, right + spare());
            Grid<double> window(bottom - top + 1, right - left + 1);
            for (int i = 0; i < window.rows(); i++)
                std::copy(f.grid[top + i] + left, f.grid[top + i] + left + window.cols(), window[i]);
            Cells in_window;
            for (const CellPosition p : component)
                in_window.push_back({p.row - top, p.col - left});

            PitCells set = collect_pits(window, in_window, f.pit_level, {top, left, f.grid.rows(), f.grid.cols()});
            const CellFillLog log = fill_cells(set, f.pit_level, f.input_min, plain.passes);
            ASSERT_TRUE(same_values(set, in_window, plain.grid, {top, left})) << "trial " << trial;
            PitCells whole = collect_pits(f.grid, component, f.pit_level, whole_of(f.grid));
            const CellFillLog whole_log = fill_cells(whole, f.pit_level, f.input_min, plain.passes);
            EXPECT_EQ(log.passes, whole_log.passes);
            EXPECT_EQ(log.settled, whole_log.settled);
            EXPECT_EQ(log.count_change, whole_log.count_change);
            EXPECT_EQ(log.filled, whole_log.filled);
            inner_windows += top > 0 && left > 0;
        }
    }
    if (c.rows > 5 && c.cols > 5) {
        EXPECT_GT(inner_windows, 0);
    }
}

// A set that has settled changes no more however many passes the plain loop runs.
TEST_P(CellFillingMatchesPlainLoop, ASettledSetChangesNoMore)
{
    const GridCase &c = GetParam();
    std::mt19937_64 rng(14);
    for (int trial = 0; trial < c.trials; trial++) {
        const Filling f = random_filling(c, rng);
        const Cells pits = pits_of(f.grid, f.pit_level);
        PitCells set = collect_pits(f.grid, pits, f.pit_level, whole_of(f.grid));
        const std::int64_t unbounded = std::int64_t{1} << 40;
        const CellFillLog log = fill_cells(set, f.pit_level, f.input_min, unbounded);
        ASSERT_TRUE(log.settled) << "trial " << trial;
        ASSERT_TRUE(same_values(set, pits, after_plain_passes(f, log.passes + 2))) << "trial " << trial;
        PitCells again = collect_pits(f.grid, pits, f.pit_level, whole_of(f.grid));
        const CellFillLog again_log = fill_cells(again, f.pit_level, f.input_min, log.passes + 5);
        EXPECT_EQ(again_log.passes, log.passes) << "trial " << trial;
        for (std::uint32_t k = 0; k < set.size(); k++)
            ASSERT_TRUE(same_bits(again.value(k), set.value(k))) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CellFillingMatchesPlainLoop,
    ::testing::Values(GridCase{"TwoByTwo", 2, 2, 0.5, 0.1, 0, false, Block::none, false, 150},
                      GridCase{"TwoRows", 2, 40, 0.4, 0.05, 0, false, Block::none, false, 60},
                      GridCase{"TwoColumns", 40, 2, 0.4, 0.05, 0, true, Block::none, false, 60},
                      GridCase{"ThreeByThree", 3, 3, 0.5, 0.1, 0, false, Block::none, false, 150},
                      GridCase{"SparsePits", 30, 45, 0.05, 0.02, 0, false, Block::none, false, 30},
                      GridCase{"DensePits", 30, 45, 0.6, 0.05, 0, false, Block::none, false, 30},
                      GridCase{"VoidsInAMargin", 25, 33, 0.1, 0.05, 3, true, Block::none, false, 30},
                      GridCase{"KeptVoidsAmongVoids", 20, 20, 0.3, 0.3, 1, true, Block::none, false, 30},
                      GridCase{"ABlockAtTheMinimum", 30, 40, 0.05, 0.02, 0, false, Block::at_minimum, false, 30},
                      GridCase{"ABlockAboveTheMinimumOutlastsIt", 30, 40, 0.02, 0.0, 0, false, Block::above_minimum,
                               false, 30},
                      GridCase{"MeansRoundOntoTheLevel", 20, 30, 0.5, 0.0, 0, false, Block::none, true, 30},
                      GridCase{"TallAndNarrow", 1100, 37, 0.45, 0.01, 2, true, Block::at_minimum, false, 2}),
    [](const ::testing::TestParamInfo<GridCase> &case_info) { return std::string(case_info.param.name); });

// --- Refusals ----------------------------------------------------------------------------------

// Two components: (1, 1)-(1, 2) in the interior, (2, 4) on the right column, which the visiting
// order takes before the interior.
const testing::Rows two_components = {
    {10, 10, 10, 10, 10},
    {10, -5, -5, 10, 10},
    {10, 10, 10, 10, -5},
    {10, 10, 10, 10, 10},
};

TEST(CollectPits, TakesTheVisitingOrderOfTheWholeGrid)
{
    const Grid<double> g = make_grid(two_components);
    const PitCells set = collect_pits(g, {{2, 4}, {1, 1}, {1, 2}}, 0.0, whole_of(g));
    ASSERT_EQ(set.size(), 3u);
    // The right column's neighbours, valid all: (1, 3), (2, 3), (3, 3), (1, 4), (3, 4).
    ASSERT_EQ(set.neighbour_count(0), 5);
    for (int n = 0; n < 5; n++)
        EXPECT_FALSE(set.neighbour_is_cell(0, n));
    // (1, 2) is the fifth neighbour of (1, 1), (1, 1) the fourth of (1, 2).
    ASSERT_EQ(set.neighbour_count(1), 8);
    EXPECT_TRUE(set.neighbour_is_cell(1, 4));
    EXPECT_EQ(set.neighbour_index(1, 4), 2u);
    EXPECT_TRUE(set.neighbour_is_cell(2, 3));
    EXPECT_EQ(set.neighbour_index(2, 3), 1u);
}

TEST(CollectPits, RefusesWhatIsNoWholeComponentInOrder)
{
    const Grid<double> g = make_grid(two_components);
    const Grid<double> below_top = make_grid({two_components.begin() + 1, two_components.end()}); // rows 1 to 3
    const struct {
        const char *name;
        const Grid<double> &grid;
        Cells cells;
        GridPlace place;
        const char *says;
    } cases[] = {
        {"a valid cell", g, {{0, 0}}, whole_of(g), "(row 0, column 0) is no pit"},
        {"half a component", g, {{1, 1}}, whole_of(g), "(row 1, column 2) next to the listed pit (row 1, column 1)"},
        {"rows before columns", g, {{1, 1}, {1, 2}, {2, 4}}, whole_of(g), "(row 2, column 4) comes out of the visiting order"},
        {"a pit twice", g, {{1, 1}, {1, 1}, {1, 2}}, whole_of(g), "(row 1, column 1) is listed twice"},
        {"outside the grid", g, {{4, 0}}, whole_of(g), "outside the grid of 4 x 5"},
        {"neighbours above the window", below_top, {{0, 1}, {0, 2}}, {1, 0, 4, 5},
         "(row 0, column 0) of the listed pit (row 1, column 1) lies outside"},
        {"a window past the whole grid", g, {}, {1, 0, 4, 5}, "does not lie in the whole grid"},
        {"a whole grid of one row", g, {}, {0, 0, 1, 5}, "too small"},
    };
    for (const auto &c : cases) {
        try {
            collect_pits(c.grid, c.cells, 0.0, c.place);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const InternalError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(PitCells, RefusesNeighboursWithoutACellAndANinth)
{
    PitCells set;
    EXPECT_THROW(set.add_neighbour_value(1.0), InternalError);
    set.add_cell(-1.0);
    for (int n = 0; n < PitCells::max_neighbours; n++)
        set.add_neighbour_value(2.0);
    EXPECT_THROW(set.add_neighbour_cell(0), InternalError);
    PitCells::Neighbours gathered;
    for (int n = 0; n < PitCells::max_neighbours; n++)
        gathered.add_cell(0);
    EXPECT_THROW(gathered.add_value(2.0), InternalError);
}

// The neighbours gathered first make the cell that giving them one by one makes.
TEST(PitCells, NeighboursGatheredOrGivenOneByOneAreTheSame)
{
    PitCells by_one, gathered;
    by_one.add_cell(-1.0);
    by_one.add_neighbour_value(3.0);
    by_one.add_neighbour_cell(1);
    by_one.add_neighbour_value(4.5);
    by_one.add_cell(-2.0);
    by_one.add_neighbour_cell(0);
    PitCells::Neighbours first, second;
    first.add_value(3.0);
    first.add_cell(1);
    first.add_value(4.5);
    second.add_cell(0);
    gathered.add_cell(-1.0, first);
    gathered.add_cell(-2.0, second);
    ASSERT_EQ(gathered.size(), 2u);
    for (std::uint32_t k = 0; k < 2; k++) {
        EXPECT_EQ(gathered.value(k), by_one.value(k));
        ASSERT_EQ(gathered.neighbour_count(k), by_one.neighbour_count(k));
        for (int n = 0; n < gathered.neighbour_count(k); n++) {
            EXPECT_EQ(gathered.neighbour_is_cell(k, n), by_one.neighbour_is_cell(k, n));
            EXPECT_EQ(gathered.neighbour_value(k, n), by_one.neighbour_value(k, n));
        }
    }
    EXPECT_EQ(gathered.neighbour_value(0, 2), 4.5);
    EXPECT_EQ(gathered.neighbour_index(0, 1), 1u);
}

TEST(FillCells, RefusesANeighbourTheSetDoesNotHold)
{
    PitCells set;
    set.add_cell(-1.0);
    set.add_neighbour_value(4.0);
    set.add_cell(-1.0);
    set.add_neighbour_cell(2);
    EXPECT_THROW(fill_cells(set, 0.0, -1.0, 10), InternalError);
}

// Cells given by hand: a chain a <- b <- c of pits, where only c touches a valid value, so that each
// pass fills one more, backwards; and no pass at all leaves the values as they were.
TEST(FillCells, AChainFillsBackwardsAPassACellAndNoPassLeavesIt)
{
    const auto chain = [] {
        PitCells set;
        set.add_cell(-5.0); // a
        set.add_neighbour_cell(1);
        set.add_cell(-5.0); // b
        set.add_neighbour_cell(0);
        set.add_neighbour_cell(2);
        set.add_cell(-5.0); // c
        set.add_neighbour_cell(1);
        set.add_neighbour_value(std::nan("")); // counts for nothing
        set.add_neighbour_value(8.0);
        return set;
    };
    PitCells set = chain();
    const CellFillLog log = fill_cells(set, 0.0, -5.0, 100);
    EXPECT_EQ(log.passes, 3); // c, then b, then a: the set is then left without a pit
    EXPECT_TRUE(log.settled);
    EXPECT_EQ(log.count_change, (std::vector<std::int64_t>{-1, -1, -1}));
    EXPECT_EQ(log.pits, 3);
    EXPECT_EQ(log.filled, 3);
    EXPECT_EQ(log.stores, 3);
    EXPECT_EQ(log.lowest_stored, 8.0);
    for (std::uint32_t k = 0; k < 3; k++)
        EXPECT_EQ(set.value(k), 8.0);

    PitCells untouched = chain();
    const CellFillLog none = fill_cells(untouched, 0.0, -5.0, 0);
    EXPECT_EQ(none.passes, 0);
    EXPECT_FALSE(none.settled);
    EXPECT_EQ(none.pits, 3);
    EXPECT_EQ(untouched.value(0), -5.0);
}

} // namespace
} // namespace karven
