#pragma once
#include <cstdint>
namespace karven {
struct Offset { int di; int dj; };
enum CellKind { top_left, top_right, bottom_left, bottom_right, top, bottom, left, right, interior };
constexpr Offset neighbour_order[9][8] = {
    {{0, 1}, {1, 0}, {1, 1}},
    {{0, -1}, {1, -1}, {1, 0}},
    {{-1, 0}, {-1, 1}, {0, 1}},
    {{0, -1}, {-1, -1}, {-1, 0}},
    {{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 1}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}},
    {{-1, 1}, {0, 1}, {1, 1}, {-1, 0}, {1, 0}},
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}},
};
constexpr int neighbour_count[9] = {3, 3, 3, 3, 5, 5, 5, 5, 8};
inline CellKind cell_kind(int i, int j, int rows, int cols)
{
    const bool first_col = j == 0, last_col = j == cols - 1;
    if (i == 0) return first_col ? top_left : last_col ? top_right : top;
    if (i == rows - 1) return first_col ? bottom_left : last_col ? bottom_right : bottom;
    return first_col ? left : last_col ? right : interior;
}
inline std::uint64_t visiting_rank(int i, int j, int rows, int cols)
{
    const auto e = static_cast<std::uint64_t>(cols - 2), s = static_cast<std::uint64_t>(rows - 2);
    const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
    switch (cell_kind(i, j, rows, cols)) {
    case top_left: return 0;
    case top_right: return 1;
    case bottom_left: return 2;
    case bottom_right: return 3;
    case top: return 4 + (uj - 1);
    case bottom: return 4 + e + (uj - 1);
    case left: return 4 + 2 * e + (ui - 1);
    case right: return 4 + 2 * e + s + (ui - 1);
    case interior: break;
    }
    return 4 + 2 * e + 2 * s + (ui - 1) * e + (uj - 1);
}
}
