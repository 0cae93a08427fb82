#include "voids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "grid_helpers.h"

namespace karven {
namespace {

using testing::make_grid;
using testing::Rows;

constexpr double V = -9999.0; // the nodata value of the cases
const double nan = std::nan("");

// The voids joined to the border, drawn as the grid is: 'x' for such a void, '.' for any other cell.
std::string drawn(const std::vector<bool> &edge, int rows, int cols)
{
    if (edge.empty())
        return "none";
    std::string text;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++)
            text += edge[static_cast<std::size_t>(i * cols + j)] ? 'x' : '.';
        text += i + 1 < rows ? "/" : "";
    }
    return text;
}

TEST(EdgeVoids, JoinedToTheBorderThroughVoidsOfAnyKind)
{
    const struct {
        const char *name;
        Rows rows;
        std::string edge;
    } cases[] = {
        {"InnerHolesOnly", {{1, 2, 3, 4}, {5, V, V, 8}, {9, 10, V, 12}, {13, 14, 15, 16}}, "none"},
        {"ThroughACornerOnly", {{V, 2, 3, 4}, {5, V, 7, 8}, {9, 10, V, 12}, {13, 14, 15, 16}}, "x.../.x../..x./...."},
        {"NanAndInfinityToo", {{1, nan, 3, 4}, {5, 6, -HUGE_VAL, 8}, {9, 10, 11, 12}, {V, 14, 15, V}},
         ".x../..x./..../x..x"},
        {"StripAndHoleApart", {{V, 2, 3, 4}, {V, 6, V, 8}, {V, 10, 11, 12}, {V, 14, 15, 16}}, "x.../x.../x.../x..."},
    };
    for (const auto &c : cases) {
        const Grid<double> g = make_grid(c.rows);
        EXPECT_EQ(drawn(find_edge_voids(g, V), g.rows(), g.cols()), c.edge) << c.name;
    }
}

TEST(EdgeVoids, CountedOnceFilledAboveThePitLevel)
{
    Grid<double> g = make_grid({{V, V, 3}, {V, 5, 6}, {7, 8, V}});
    const std::vector<bool> edge = find_edge_voids(g, V);
    mark_voids(g, V, false);
    g[0][0] = 4.5;  // filled
    g[0][1] = -2.0; // made, but still at or below the level
    EXPECT_EQ(count_above(g, edge, 0.0), 1); // (1, 0) and the corner (2, 2) are voids still
    g[1][0] = 5.25;
    g[2][2] = 7.0;
    EXPECT_EQ(count_above(g, edge, 0.0), 3);
    EXPECT_EQ(count_above(g, edge, -HUGE_VAL), 4);
    EXPECT_EQ(count_above(g, {}, 0.0), 0);
}

} // namespace
} // namespace karven
