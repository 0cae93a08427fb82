// A mosaic repaired tile by tile against the same mosaic repaired as one grid: every value, the
// passes, the census and the lack of data, for every pit rule, kept or filled border voids, tiles
// of sizes that do not divide the mosaic, voids across edges and corners, a void over many tiles,
// a void margin and cells that no tile covers; by the passes and by the solved fills. The join
// gives the same on one thread as on many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "grid_helpers.h"
#include "mosaic_solve.h"
#include "mosaic_tiles.h"
#include "parallel.h"
#include "pit_filling.h"
#include "voids.h"

namespace karven {
namespace {

struct WholeRun {
    Grid<double> grid;
    ElevationCensus census;
    FillingStart start;
    FillResult result;
    std::int64_t edge_voids_filled = 0;
};

// The mosaic as one grid, its uncovered cells void, repaired as a run over one input repairs it.
WholeRun repair_whole(const Grid<double> &mosaic, const MosaicRule &rule)
{
    WholeRun w;
    w.grid = Grid<double>(mosaic.rows(), mosaic.cols());
    for (int i = 0; i < mosaic.rows(); i++)
        std::copy_n(mosaic[i], mosaic.cols(), w.grid[i]);
    const std::vector<bool> edge = mark_voids_kept(w.grid, std::nullopt, rule.keeping());
    w.census = take_elevation_census(w.grid);
    w.start = filling_start(w.census, rule.pits, rule.level);
    // A grid with nothing to repair is complete as it is, without a pass.
    if (w.start.any_pit)
        w.result = fill_pits(w.grid, w.start.pit_level, w.start.input_min, w.start.count_at_min, {}, 1);
    w.edge_voids_filled = count_above(w.grid, edge, w.start.pit_level);
    return w;
}

Grid<double> cut(const Grid<double> &mosaic, const TileWindow &w)
{
    Grid<double> part(w.rows, w.cols);
    for (int i = 0; i < w.rows; i++)
        for (int j = 0; j < w.cols; j++) {
            const double v = mosaic[w.row + i][w.col + j];
            part[i][j] = std::isfinite(v) ? v : -HUGE_VAL;
        }
    return part;
}

struct TileRun {
    Grid<double> grid; // the mosaic, tile by tile; what no tile covers stays as it was
    MosaicJoin join;
    std::int64_t filled = 0, pits_left = 0, kept = 0, voids = 0;
};

// The tiles of `tile_rows` x `tile_cols` (the last ones smaller) across the mosaic, `skipped` left
// out; or, when `placed` lists any, those windows as they are.
std::vector<TileWindow> windows_of(int rows, int cols, int tile_rows, int tile_cols, const std::vector<std::size_t> &skipped,
                                   const std::vector<TileWindow> &placed)
{
    if (!placed.empty())
        return placed;
    std::vector<TileWindow> windows;
    for (int r = 0, k = 0; r < rows; r += tile_rows)
        for (int c = 0; c < cols; c += tile_cols, k++)
            if (std::find(skipped.begin(), skipped.end(), static_cast<std::size_t>(k)) == skipped.end())
                windows.push_back({r, c, std::min(tile_rows, rows - r), std::min(tile_cols, cols - c)});
    return windows;
}

// The mosaic repaired in `kept_windows`, each tile summarised and finished from its own copy, as
// separate processes would.
TileRun repair_by_tiles(const Grid<double> &mosaic, const MosaicRule &rule, const std::vector<TileWindow> &kept_windows)
{
    const MosaicShape shape{mosaic.rows(), mosaic.cols()};
    std::vector<TileSummary> summaries;
    for (const TileWindow &w : kept_windows) {
        Grid<double> part = cut(mosaic, w);
        summaries.push_back(summarise_tile(part, w, shape, rule));
    }
    TileRun run;
    run.join = join_tiles(summaries, shape, rule, [&](std::size_t k, double pit_level, double input_min) {
        Grid<double> part = cut(mosaic, kept_windows[k]);
        return repair_inner(part, kept_windows[k], shape, rule, pit_level, input_min, std::numeric_limits<std::int64_t>::max());
    });
    run.grid = Grid<double>(mosaic.rows(), mosaic.cols());
    for (int i = 0; i < mosaic.rows(); i++)
        for (int j = 0; j < mosaic.cols(); j++)
            run.grid[i][j] = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < kept_windows.size(); k++) {
        const TileWindow &w = kept_windows[k];
        Grid<double> part = cut(mosaic, w);
        const TileFinish f = finish_tile(part, summaries[k], shape, rule, run.join, run.join.tiles[k]);
        run.filled += f.pits_before - f.pits_left;
        run.pits_left += f.pits_left;
        run.kept += f.census.kept;
        run.voids += f.census.voids;
        for (int i = 0; i < w.rows; i++)
            std::copy_n(part[i], w.cols, run.grid[w.row + i] + w.col);
    }
    return run;
}

struct Case {
    const char *name;
    int rows, cols;
    MosaicRule rule;
    int tile_rows, tile_cols;
    std::vector<std::size_t> skipped;
    void (*make)(Grid<double> &, std::mt19937 &);
    std::vector<TileWindow> placed = {}; // tiles off a lattice, in place of the ones above
};

// Rolling terrain between 5 and 95 m with a few cells at or below 0.
void terrain(Grid<double> &g, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = 50.0 + 30.0 * std::sin(i * 0.05) * std::cos(j * 0.07) + jitter(rng);
    std::uniform_int_distribution<int> row(0, g.rows() - 1), col(0, g.cols() - 1);
    for (int k = 0; k < g.cells() / 200; k++)
        g[row(rng)][col(rng)] = std::round(jitter(rng) * 4.0) - 1.0; // -3 .. 1
}

// Holes of 1 to 12 cells across, many across tile edges and corners, and a few wide ones.
void holes(Grid<double> &g, std::mt19937 &rng)
{
    terrain(g, rng);
    std::uniform_int_distribution<int> row(0, g.rows() - 1), col(0, g.cols() - 1), size(1, 12);
    for (int k = 0; k < g.cells() / 400; k++) {
        const int r = row(rng), c = col(rng), h = size(rng), w = size(rng);
        for (int i = r; i < std::min(g.rows(), r + h); i++)
            for (int j = c; j < std::min(g.cols(), c + w); j++)
                g[i][j] = (k % 3 == 0) ? std::numeric_limits<double>::quiet_NaN() : -HUGE_VAL;
    }
}

// One void 150 cells across, over nine tiles and more, beside small holes.
void wide_void(Grid<double> &g, std::mt19937 &rng)
{
    holes(g, rng);
    for (int i = 40; i < 190; i++)
        for (int j = 30; j < 180; j++)
            g[i][j] = -HUGE_VAL;
}

// A void margin 6 cells wide around the whole mosaic, with holes inside.
void margin(Grid<double> &g, std::mt19937 &rng)
{
    holes(g, rng);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (i < 6 || j < 6 || i >= g.rows() - 6 || j >= g.cols() - 6)
                g[i][j] = -HUGE_VAL;
}

// Wide areas at or below 0 that need more passes than the few voids among them.
void low_areas(Grid<double> &g, std::mt19937 &rng)
{
    terrain(g, rng);
    for (int i = 20; i < 120; i++)
        for (int j = 10; j < 200; j++)
            g[i][j] = -2.0;
    g[3][5] = -HUGE_VAL;
    g[150][90] = -HUGE_VAL;
}

// No voids: the lowest elevation in scattered cells of a few tiles only, as +0 and -0.
void lowest_here_and_there(Grid<double> &g, std::mt19937 &rng)
{
    terrain(g, rng);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = std::max(g[i][j], 1.0);
    g[70][71] = -0.0;
    g[70][72] = 0.0;
    g[5][200] = 0.0;
    g[0][0] = -0.0;
}

// A pit group with no valid cell: only pits and voids in a band across the mosaic.
void no_data(Grid<double> &g, std::mt19937 &rng)
{
    terrain(g, rng);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = -1.0;
}

// Nothing but voids, +infinity among them.
void all_voids(Grid<double> &g, std::mt19937 &)
{
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = (i + j) % 5 == 0 ? HUGE_VAL : -HUGE_VAL;
}

// A survey's ground: a void margin of 4 to 16 cells along the west and the north, a gap 3 cells
// wide running off the south edge, a lake of about 500 cells across tile corners, and holes.
void survey_ground(Grid<double> &g, std::mt19937 &rng)
{
    holes(g, rng);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            const int west = 10 + static_cast<int>(6.0 * std::sin(i * 0.09)), north = 10 + static_cast<int>(6.0 * std::cos(j * 0.11));
            const bool margin = j < west || i < north;
            const bool gap = i > g.rows() / 3 && std::abs(j - (g.cols() / 2 + (i - g.rows() / 3) / 3)) <= 1;
            const double di = (i - g.rows() * 0.6) / 14.0, dj = (j - g.cols() * 0.3) / 11.0;
            if (margin || gap || di * di + dj * dj < 1.0)
                g[i][j] = -HUGE_VAL;
        }
}

MosaicRule keeping(MosaicRule rule, std::optional<std::int64_t> max_distance, std::optional<std::int64_t> max_void)
{
    rule.max_distance = max_distance;
    rule.max_void = max_void;
    return rule;
}

const MosaicRule le0{PitRule::at_or_below_zero, 0.0, false};
const MosaicRule le0_kept{PitRule::at_or_below_zero, 0.0, true};
const MosaicRule lowest{PitRule::lowest, 0.0, false};
const MosaicRule lowest_kept{PitRule::lowest, 0.0, true};
const MosaicRule level{PitRule::level, 20.5, false};

// Rows of tiles whose edges do not line up, a tile of one cell, strips of one line and one column,
// and gaps: one inside, one at the mosaic's border, one at a corner.
const std::vector<TileWindow> off_lattice = {
    {0, 0, 30, 47},  {0, 47, 30, 1},  {0, 48, 17, 60},  {17, 48, 13, 60}, {0, 110, 30, 20},
    {30, 0, 1, 130}, {31, 0, 40, 23}, {31, 23, 1, 1},   {32, 23, 39, 1},  {31, 24, 25, 50},
    {56, 24, 15, 30},/* gap 56..71 x 54..74 */          {31, 74, 40, 56}, {71, 5, 49, 70},
    {71, 75, 30, 55}, /* gaps: 71..120 x 0..5, 101..120 x 75..130 */
};

const Case cases[] = {
    {"holes_le0", 230, 257, le0, 64, 100, {}, holes},
    {"holes_le0_kept", 230, 257, le0_kept, 37, 64, {}, holes},
    {"holes_lowest", 230, 257, lowest, 100, 37, {}, holes},
    {"holes_lowest_kept", 230, 257, lowest_kept, 64, 64, {}, holes},
    {"holes_level", 230, 257, level, 45, 77, {}, holes},
    {"wide_void", 230, 257, le0, 40, 40, {}, wide_void},
    {"wide_void_kept", 230, 257, le0_kept, 40, 33, {}, wide_void},
    {"margin", 230, 257, le0, 64, 50, {}, margin},
    {"margin_kept", 230, 257, le0_kept, 50, 64, {}, margin},
    {"margin_lowest_kept", 230, 257, lowest_kept, 50, 64, {}, margin},
    {"low_areas", 230, 257, le0, 64, 64, {}, low_areas},
    {"low_areas_level", 230, 257, level, 33, 90, {}, low_areas},
    {"lowest_here_and_there", 230, 257, lowest, 64, 64, {}, lowest_here_and_there},
    {"lowest_here_and_there_le0", 230, 257, le0, 64, 64, {}, lowest_here_and_there},
    {"no_data", 60, 70, le0, 16, 20, {}, no_data},
    {"uncovered", 230, 257, le0, 64, 64, {5, 6, 9}, holes},
    {"uncovered_kept", 230, 257, le0_kept, 64, 64, {0, 6, 13}, holes},
    {"uncovered_at_corner", 230, 257, lowest_kept, 64, 64, {0}, margin},
    {"large_holes_kept", 4000, 3000, le0_kept, 1024, 700, {}, holes},
    {"large_margin", 1500, 1700, lowest, 256, 333, {}, margin},
    {"large_wide_void", 1200, 1100, le0, 97, 128, {}, wide_void},
    {"one_tile", 50, 40, le0, 64, 64, {}, holes},
    {"tiles_of_one_row", 40, 50, le0, 1, 50, {}, holes},
    {"tiles_of_one_column", 40, 50, le0_kept, 40, 1, {}, holes},
    {"tiles_of_two_cells", 30, 31, le0, 2, 1, {}, holes},
    {"tiles_of_one_cell", 12, 13, lowest_kept, 1, 1, {}, margin},
    {"tiles_of_one_cell_le0", 14, 11, le0, 1, 1, {}, holes},
    {"uncovered_lowest", 230, 257, lowest, 64, 64, {6}, lowest_here_and_there},
    {"uncovered_level_kept", 230, 257, {PitRule::level, 20.5, true}, 64, 64, {6, 7}, low_areas},
    {"all_voids", 30, 40, le0, 16, 16, {}, all_voids},
    {"all_voids_kept", 30, 40, lowest_kept, 16, 16, {}, all_voids},
    {"all_voids_uncovered_kept", 30, 40, le0_kept, 16, 16, {1}, all_voids},
    // Tiles of different sizes side by side, offset from one another, with gaps between them.
    {"off_lattice", 120, 130, le0, 0, 0, {}, holes, off_lattice},
    {"off_lattice_kept", 120, 130, le0_kept, 0, 0, {}, holes, off_lattice},
    {"off_lattice_lowest_kept", 120, 130, lowest_kept, 0, 0, {}, margin, off_lattice},
    {"off_lattice_level", 230, 257, level, 0, 0, {}, low_areas, off_lattice},
    {"off_lattice_wide_void", 230, 257, le0_kept, 0, 0, {}, wide_void, off_lattice},
    // Voids kept by their distance to the valid cells and by the size of their components.
    {"far_voids", 230, 257, keeping({PitRule::voids, 0.0, false}, 3, {}), 64, 50, {}, survey_ground},
    {"far_voids_small_tiles", 120, 130, keeping({PitRule::voids, 0.0, false}, 4, {}), 7, 9, {}, survey_ground},
    {"far_voids_one", 120, 130, keeping(le0, 1, {}), 16, 16, {}, survey_ground},
    {"far_voids_none_near", 60, 70, keeping({PitRule::voids, 0.0, false}, 0, {}), 16, 20, {}, survey_ground},
    {"far_voids_and_lakes", 230, 257, keeping(le0, 5, 200), 40, 64, {}, survey_ground},
    {"far_voids_edge_kept", 230, 257, keeping(le0_kept, 2, {}), 64, 64, {}, survey_ground},
    {"lakes", 230, 257, keeping({PitRule::voids, 0.0, false}, {}, 150), 50, 50, {}, survey_ground},
    {"lakes_small_tiles", 120, 130, keeping(lowest, {}, 40), 6, 8, {}, survey_ground},
    {"lakes_wide_void", 230, 257, keeping(le0, {}, 3000), 40, 33, {}, wide_void},
    {"far_voids_uncovered", 230, 257, keeping(le0, 3, 300), 64, 64, {5, 6, 9}, survey_ground},
    {"far_voids_off_lattice", 120, 130, keeping(level, 2, 100), 0, 0, {}, survey_ground, off_lattice},
    {"far_voids_tiles_of_one_cell", 20, 19, keeping(le0, 1, {}), 1, 1, {}, margin},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A case's mosaic and tiles, and the mosaic as one grid, where what no tile covers is void.
struct Survey {
    Grid<double> mosaic, covered;
    std::vector<TileWindow> windows;
    std::vector<bool> uncovered;

    explicit Survey(const Case &c)
        : mosaic(c.rows, c.cols), covered(c.rows, c.cols),
          windows(windows_of(c.rows, c.cols, c.tile_rows, c.tile_cols, c.skipped, c.placed)),
          uncovered(static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols), true)
    {
        std::mt19937 rng(17);
        c.make(mosaic, rng);
        for (int i = 0; i < c.rows; i++)
            for (int j = 0; j < c.cols; j++)
                covered[i][j] = -HUGE_VAL;
        for (const TileWindow &w : windows)
            for (int i = w.row; i < w.row + w.rows; i++)
                for (int j = w.col; j < w.col + w.cols; j++) {
                    covered[i][j] = mosaic[i][j];
                    uncovered[static_cast<std::size_t>(i) * static_cast<std::size_t>(c.cols) + static_cast<std::size_t>(j)] = false;
                }
    }

    // Every covered cell of `tiles` is the whole grid's, bit for bit.
    void expect_same_cells(const Grid<double> &tiles, const Grid<double> &whole) const
    {
        int differ = 0;
        for (int i = 0; i < tiles.rows(); i++)
            for (int j = 0; j < tiles.cols(); j++) {
                const double a = tiles[i][j], b = whole[i][j];
                if (uncovered[static_cast<std::size_t>(i) * static_cast<std::size_t>(tiles.cols()) + static_cast<std::size_t>(j)])
                    continue; // no tile holds it
                if (std::memcmp(&a, &b, sizeof a) != 0 && !(std::isnan(a) && std::isnan(b)) && differ++ < 5)
                    ADD_FAILURE() << "(" << i << ", " << j << "): tiles " << a << ", whole " << b;
            }
        EXPECT_EQ(differ, 0);
    }
};

class TileWise : public ::testing::TestWithParam<Case> {};

TEST_P(TileWise, EqualsTheWholeGridsRepair)
{
    const Case &c = GetParam();
    const Survey survey(c);
    const WholeRun whole = repair_whole(survey.covered, c.rule);
    const TileRun tiles = repair_by_tiles(survey.mosaic, c.rule, survey.windows);

    EXPECT_EQ(tiles.join.lack_of_data, whole.result.outcome == FillOutcome::lack_of_data);
    EXPECT_EQ(tiles.join.passes, whole.result.passes);
    EXPECT_EQ(tiles.join.census.any_elevation, whole.census.any_elevation);
    EXPECT_EQ(std::signbit(tiles.join.census.min), std::signbit(whole.census.min));
    EXPECT_EQ(tiles.join.census.min, whole.census.min);
    EXPECT_EQ(tiles.join.census.max, whole.census.max);
    EXPECT_EQ(tiles.join.census.count_at_min, whole.census.count_at_min);
    EXPECT_EQ(tiles.join.census.voids, whole.census.voids);
    EXPECT_EQ(tiles.join.census.kept, whole.census.kept);
    EXPECT_EQ(tiles.join.start.pit_level, whole.start.pit_level);
    // The cases that keep voids by their distance or their size keep some, and fill others.
    if (c.rule.keeping().by_size_or_distance()) {
        EXPECT_GT(whole.census.kept, 0);
        EXPECT_EQ(whole.census.voids > 0, c.rule.max_distance.value_or(1) != 0);
    }
    if (whole.result.outcome == FillOutcome::lack_of_data)
        return;
    EXPECT_EQ(tiles.voids + tiles.join.uncovered - tiles.join.uncovered_kept, whole.census.voids);
    EXPECT_EQ(tiles.kept + tiles.join.uncovered_kept, whole.census.kept);
    EXPECT_EQ(tiles.filled + tiles.join.uncovered_filled, whole.result.filled);
    std::int64_t edge_voids_filled = tiles.join.uncovered_edge_voids_filled;
    for (const TileJoin &t : tiles.join.tiles)
        edge_voids_filled += t.edge_voids_filled;
    EXPECT_EQ(edge_voids_filled, whole.edge_voids_filled);
    survey.expect_same_cells(tiles.grid, whole.grid);
}

INSTANTIATE_TEST_SUITE_P(Mosaics, TileWise, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// The solved fills tile by tile: the groups deep in a tile solved by its finish, the others by
// the join, to the same bits as the solve of the whole grid.
class SolvedTileWise : public ::testing::TestWithParam<Case> {};

TEST_P(SolvedTileWise, EqualsTheWholeGridsSolve)
{
    const Case &c = GetParam();
    const Survey survey(c);
    const MosaicShape shape{c.rows, c.cols};
    for (const FillMethod method : {FillMethod::harmonic, FillMethod::biharmonic}) {
        SCOPED_TRACE(method_name(method));
        Grid<double> whole(c.rows, c.cols);
        for (int i = 0; i < c.rows; i++)
            std::copy_n(survey.covered[i], c.cols, whole[i]);
        const std::vector<bool> edge = mark_voids_kept(whole, std::nullopt, c.rule.keeping());
        const FillingStart start = filling_start(take_elevation_census(whole), c.rule.pits, c.rule.level);
        const SolvedFill solved = solve_fill(whole, start.pit_level, start.input_min, start.count_at_min, method, 3);

        const MosaicRule rule = solving_rule(c.rule, method);
        std::vector<TileSummary> summaries;
        for (const TileWindow &w : survey.windows) {
            Grid<double> part = cut(survey.mosaic, w);
            summaries.push_back(summarise_tile(part, w, shape, rule));
        }
        SolvedJoin join;
        join_tiles_solving(summaries, shape, rule, method, 3, join);
        Grid<double> tiles(c.rows, c.cols);
        std::int64_t groups = join.groups, filled = join.join.uncovered_filled, at_min = 0, edge_voids_filled = 0;
        for (std::size_t k = 0; k < survey.windows.size(); k++) {
            const TileWindow &w = survey.windows[k];
            Grid<double> part = cut(survey.mosaic, w);
            const SolvedFinish f =
                finish_tile_solving(part, summaries[k], shape, rule, join.join, join.join.tiles[k], method, 2);
            EXPECT_LE(f.residual, 1e-9);
            groups += f.groups;
            filled += f.finish.pits_before - f.finish.pits_left;
            at_min += f.at_input_min;
            edge_voids_filled += join.join.tiles[k].edge_voids_filled;
            for (int i = 0; i < w.rows; i++)
                std::copy_n(part[i], w.cols, tiles[w.row + i] + w.col);
        }
        EXPECT_LE(join.residual, 1e-9);
        EXPECT_EQ(join.join.start.pit_level, start.pit_level);
        EXPECT_EQ(solved_lack_of_data(join.join.start, at_min + join.uncovered_at_min),
                  start.any_pit && solved.lack_of_data);
        EXPECT_EQ(groups, solved.groups);
        EXPECT_EQ(filled, solved.filled);
        EXPECT_EQ(edge_voids_filled + join.join.uncovered_edge_voids_filled, count_above(whole, edge, start.pit_level));
        survey.expect_same_cells(tiles, whole);
    }
}

// The large cases are the passes' (their many passes), and a level above most of the terrain off
// the lattice makes groups of tens of thousands of cells, slow to solve under the sanitizers: the
// solved fills take the others.
std::vector<Case> solved_cases()
{
    std::vector<Case> chosen;
    for (const Case &c : cases)
        if (std::string(c.name).rfind("large_", 0) != 0 && std::string(c.name) != "off_lattice_level")
            chosen.push_back(c);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Mosaics, SolvedTileWise, ::testing::ValuesIn(solved_cases()),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// The bits of a double, so that -0 and +0, and NaNs, compare as what they are.
std::uint64_t bits_of(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

void expect_same_join(const MosaicJoin &many, const MosaicJoin &one)
{
    EXPECT_EQ(many.census.any_elevation, one.census.any_elevation);
    EXPECT_EQ(bits_of(many.census.min), bits_of(one.census.min));
    EXPECT_EQ(bits_of(many.census.max), bits_of(one.census.max));
    EXPECT_EQ(many.census.count_at_min, one.census.count_at_min);
    EXPECT_EQ(many.census.voids, one.census.voids);
    EXPECT_EQ(many.census.kept, one.census.kept);
    EXPECT_EQ(many.census.at_or_below_zero, one.census.at_or_below_zero);
    EXPECT_EQ(bits_of(many.start.pit_level), bits_of(one.start.pit_level));
    EXPECT_EQ(bits_of(many.start.input_min), bits_of(one.start.input_min));
    EXPECT_EQ(many.start.count_at_min, one.start.count_at_min);
    EXPECT_EQ(many.start.any_pit, one.start.any_pit);
    EXPECT_EQ(many.passes, one.passes);
    EXPECT_EQ(many.lack_of_data, one.lack_of_data);
    EXPECT_EQ(many.uncovered, one.uncovered);
    EXPECT_EQ(many.uncovered_kept, one.uncovered_kept);
    EXPECT_EQ(many.uncovered_filled, one.uncovered_filled);
    EXPECT_EQ(many.uncovered_edge_voids_filled, one.uncovered_edge_voids_filled);
    ASSERT_EQ(many.tiles.size(), one.tiles.size());
    for (std::size_t k = 0; k < many.tiles.size(); k++) {
        SCOPED_TRACE("tile " + std::to_string(k));
        const TileJoin &a = many.tiles[k], &b = one.tiles[k];
        EXPECT_EQ(a.inner, b.inner);
        EXPECT_EQ(a.edge_voids_filled, b.edge_voids_filled);
        ASSERT_EQ(a.cells.size(), b.cells.size());
        int differ = 0;
        for (std::size_t c = 0; c < a.cells.size(); c++)
            if ((a.cells[c].place != b.cells[c].place || bits_of(a.cells[c].value) != bits_of(b.cells[c].value) ||
                 a.cells[c].flags != b.cells[c].flags) &&
                differ++ < 5)
                ADD_FAILURE() << "cell " << c << " at " << a.cells[c].place << ": " << a.cells[c].value << " on many threads, "
                              << b.cells[c].value << " at " << b.cells[c].place << " on one";
        EXPECT_EQ(differ, 0);
    }
}

// Mosaics whose join repairs tens of thousands of cells, enough to be cut into runs and blocks
// on every core: a large void across many tiles, holes across every seam, a void margin, cells
// that no tile covers.
const Case many_joined[] = {
    {"wide_void", 1600, 1500, le0, 61, 75, {}, wide_void},
    {"holes_kept", 1500, 1600, le0_kept, 40, 50, {}, holes},
    {"margin_uncovered", 1500, 1500, lowest_kept, 50, 50, {3, 40, 41, 200}, margin},
    {"far_voids_and_lakes", 1500, 1500, keeping(le0, 5, 200), 40, 64, {}, survey_ground},
};

class JoinThreads : public ::testing::TestWithParam<Case> {};

TEST_P(JoinThreads, TheJoinIsTheSameOnOneThreadAsOnMany)
{
    const Case &c = GetParam();
    const Survey survey(c);
    const MosaicShape shape{c.rows, c.cols};
    for (const bool solved : {false, true}) {
        SCOPED_TRACE(solved ? "solved" : "passes");
        const MosaicRule rule = solved ? solving_rule(c.rule, FillMethod::biharmonic) : c.rule;
        std::vector<TileSummary> summaries;
        for (const TileWindow &w : survey.windows) {
            Grid<double> part = cut(survey.mosaic, w);
            summaries.push_back(summarise_tile(part, w, shape, rule));
        }
        const auto recount = [&](std::size_t k, double pit_level, double input_min) {
            Grid<double> part = cut(survey.mosaic, survey.windows[k]);
            return repair_inner(part, survey.windows[k], shape, rule, pit_level, input_min,
                                std::numeric_limits<std::int64_t>::max());
        };
        const auto join = [&](unsigned workers) {
            const WorkerShare share(workers);
            SolvedJoin j;
            if (solved)
                join_tiles_solving(summaries, shape, rule, FillMethod::biharmonic, workers, j);
            else
                j.join = join_tiles(summaries, shape, rule, recount);
            return j;
        };
        const SolvedJoin many = join(std::max(4u, worker_count())), one = join(1);
        std::size_t cells = 0;
        for (const TileJoin &t : one.join.tiles)
            cells += t.cells.size();
        EXPECT_GT(cells, std::size_t{1} << 16); // more than the join takes a block at a time
        expect_same_join(many.join, one.join);
        EXPECT_EQ(many.groups, one.groups);
        EXPECT_EQ(many.uncovered_at_min, one.uncovered_at_min);
        EXPECT_EQ(bits_of(many.residual), bits_of(one.residual));
    }
}

INSTANTIATE_TEST_SUITE_P(Mosaics, JoinThreads, ::testing::ValuesIn(many_joined),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

} // namespace
} // namespace karven
