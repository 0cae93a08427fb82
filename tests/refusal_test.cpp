// Which refusal each failure of a repair is: an input changed between two reads is the input's
// doing, a broken invariant is the program's own (an InternalError, never worded as the user's
// fault), and summaries that do not fit together are a defect within one run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cell_filling.h"
#include "errors.h"
#include "gdal_words.h"
#include "grid_helpers.h"
#include "mosaic_tiles.h"

namespace karven {
namespace {

constexpr int rows = 6, cols = 10;
const MosaicShape shape{rows, cols};
const std::vector<TileWindow> halves{{0, 0, rows, 5}, {0, 5, rows, 5}};

// Ground at 10 m; with `pits`, two cells at -1 m on either side of the halves' edge.
Grid<double> mosaic(bool pits)
{
    Grid<double> g(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            g[i][j] = 10.0 + i + 0.5 * j;
    if (pits)
        g[2][4] = g[2][5] = -1.0;
    return g;
}

Grid<double> cut(const Grid<double> &whole, const TileWindow &w)
{
    Grid<double> part(w.rows, w.cols);
    for (int i = 0; i < w.rows; i++)
        for (int j = 0; j < w.cols; j++)
            part[i][j] = whole[w.row + i][w.col + j];
    return part;
}

std::vector<TileSummary> summarised(const Grid<double> &whole, const MosaicRule &rule)
{
    std::vector<TileSummary> summaries;
    for (const TileWindow &w : halves) {
        Grid<double> part = cut(whole, w);
        summaries.push_back(summarise_tile(part, w, shape, rule));
    }
    return summaries;
}

CellFillLog no_recount(std::size_t, double, double) { return {}; }

TEST(Refusals, ATileChangedAtItsEdgeSinceItsSummaryIsAnInputChange)
{
    const MosaicRule rule;
    const Grid<double> whole = mosaic(true);
    std::vector<TileSummary> summaries = summarised(whole, rule);
    const MosaicJoin join = join_tiles(summaries, shape, rule, no_recount);
    Grid<double> changed = cut(whole, halves[0]);
    changed[0][4] = 11.0;
    EXPECT_THROW(finish_tile(changed, summaries[0], shape, rule, join, join.tiles[0]), InputChanged);
    Grid<double> same = cut(whole, halves[0]);
    EXPECT_NO_THROW(finish_tile(same, summaries[0], shape, rule, join, join.tiles[0]));
}

// Tile 0's summary hands on a pit deep inside it, whose neighbours no summary holds: a summary
// altered by hand. A work folder's reader tells the user so; any other caller has a defect.
TEST(Refusals, SummariesThatDoNotFitTogetherAreADefectWithinOneRun)
{
    const MosaicRule rule;
    const Grid<double> whole = mosaic(true);
    std::vector<TileSummary> summaries = summarised(whole, rule);
    summaries[0].handed.push_back({3 * cols + 2, -1.0, HandedCell::pit});
    try {
        join_tiles(summaries, shape, rule, no_recount);
        ADD_FAILURE() << "joined";
    } catch (const SummariesDisagree &e) {
        // A neighbour of the pit at line 3, column 2.
        EXPECT_GE(e.line, 2);
        EXPECT_LE(e.line, 4);
        EXPECT_GE(e.column, 1);
        EXPECT_LE(e.column, 3);
        EXPECT_EQ(std::string(e.what()), "the join of the tiles lacks the cell at line " + std::to_string(e.line) +
                                             ", column " + std::to_string(e.column));
        const InternalError &defect = e;
        EXPECT_NE(dynamic_cast<const std::logic_error *>(&defect), nullptr);
    }
}

// The program's own lists of pits that break the rules of a set are defects, not the input's
// doing: no front-end may take them for an input that changed.
TEST(Refusals, ABrokenListOfPitsIsAnInternalErrorAndNoInputChange)
{
    const Grid<double> g = mosaic(true);
    const GridPlace whole{0, 0, rows, cols};
    const std::vector<std::vector<CellPosition>> broken{{{2, 4}}, {{0, 0}}, {{2, 5}, {2, 4}}};
    for (const std::vector<CellPosition> &cells : broken) {
        try {
            collect_pits(g, cells, 0.0, whole);
            ADD_FAILURE() << "taken";
        } catch (const InputChanged &) {
            ADD_FAILURE() << "taken for an input that changed";
        } catch (const InternalError &) {
        }
    }
    EXPECT_NO_THROW(collect_pits(g, {{2, 4}, {2, 5}}, 0.0, whole));
}

// GDAL's refusals in karven-fill's words: its options by their flags, every kind of fact.
TEST(Refusals, ADriversRefusalIsWordedInTheCommandLinesFlags)
{
    using Kind = gdal::OutputRefusal::Kind;
    const auto refusal = [](Kind kind, const char *driver) {
        gdal::OutputRefusal r;
        r.kind = kind;
        r.driver = driver;
        return r;
    };
    const gdal::OutputRefusal no_driver = refusal(Kind::no_driver, "tif");
    gdal::OutputRefusal no_float = refusal(Kind::cell_type, "PNG");
    no_float.driver_types = no_float.writable_types = {"Byte", "UInt16"};
    gdal::OutputRefusal none_of_ours = refusal(Kind::cell_type, "Odd");
    none_of_ours.type = "Int16";
    none_of_ours.driver_types = {"CInt16", "CFloat32"};
    gdal::OutputRefusal unknown = refusal(Kind::creation_option, "GTiff");
    unknown.option = "FOO=BAR";
    unknown.reason = "driver GTiff does not support creation option FOO";
    gdal::OutputRefusal silent = refusal(Kind::creation_option, "GTiff");
    silent.option = "COMPRESS=NOPE";
    silent.values = {"NONE", "LZW"};
    const struct {
        const gdal::OutputRefusal &refusal;
        const char *words;
    } cases[] = {
        {no_driver, "-f: GDAL has no driver 'tif'"},
        {no_float, "-f PNG: GDAL's driver PNG writes Byte, UInt16 cells, not Float32 or Float64: give --ot Byte|UInt16"},
        {none_of_ours, "--ot Int16: GDAL's driver Odd writes CInt16, CFloat32 cells, and karven-fill writes Float32, "
                       "Float64, Byte, Int16, UInt16, Int32 or UInt32"},
        {unknown, "--co FOO=BAR: driver GTiff does not support creation option FOO"},
        {silent, "--co COMPRESS=NOPE: GDAL's driver GTiff does not take it (COMPRESS takes NONE, LZW)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fill::refusal_words(c.refusal), c.words);
    const gdal::DriverDropsMeaning scale(gdal::DriverDropsMeaning::Lost::scale, "o.xyz", "XYZ", "Int32", "-9999");
    EXPECT_EQ(fill::refusal_words(scale), "cannot write o.xyz: GDAL's driver XYZ keeps no scale, and its Int32 cells "
                                          "without one would read as metres: give --out-unit m, or a float --ot");
}

} // namespace
} // namespace karven
