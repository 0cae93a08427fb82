#pragma once
// Which voids stay voids. Each rule is a property of a void's 8-connected component of voids or
// of its distance to the valid cells, never of how the grid is cut: a void is kept when its
// component is joined to the grid's border (edge), holds more than max_void cells, or when the
// void lies more than max_distance 8-neighbour steps from every valid cell. A kept void becomes
// NaN, which no filling fills or reads; every other void -infinity, to be filled.
//
// The same marking serves a part of a larger grid (a mosaic's tile, a raster's window): on its
// open sides the grid goes on, so a component that reaches one may be larger, and a void near one
// nearer to a valid cell, than the part shows. Such voids are kept only where the part alone
// proves it; the others are left to be filled, and their components named so that a join of the
// parts can decide them.
#include <cstdint>
#include <optional>
#include <vector>

#include "grid.h"

namespace karven {

struct VoidKeeping {
    bool edge = false;                        // the components joined to the border
    std::optional<std::int64_t> max_distance; // the voids farther than this from every valid cell
    std::optional<std::int64_t> max_void;     // the components of more cells than this

    // Whether a rule beyond the edge's is asked for.
    bool by_size_or_distance() const { return max_distance.has_value() || max_void.has_value(); }
};

// The sides of a part beyond which the whole grid goes on.
struct OpenSides {
    bool top = false;
    bool bottom = false;
    bool left = false;
    bool right = false;
    bool any() const { return top || bottom || left || right; }
};

struct VoidMarks {
    std::int64_t to_fill = 0; // now -infinity
    std::int64_t kept = 0;    // now NaN
    // The voids, kept or not, whose component reaches a closed side (the border): a flag a cell,
    // row by row; empty when there is none.
    std::vector<bool> at_border;
    // For a part with open sides: the component of each void left to fill whose component
    // reaches an open side (its index in `pieces`), no_piece for every other cell.
    static constexpr std::uint32_t no_piece = 0xffffffffu;
    std::vector<std::uint32_t> piece_of;
    struct Piece {
        std::int64_t first = 0; // its first cell, row x cols + col
        std::int64_t cells = 0; // its voids in the part
    };
    std::vector<Piece> pieces;
};

// Marks the voids of `grid` (cells equal to `nodata`, when there is one, and cells that are not
// finite) as `keeping` says, `open` naming the sides beyond which the grid goes on. Throws
// TooManyCells for a grid of 2^32 cells or more.
VoidMarks mark_kept_voids(Grid<double> &grid, std::optional<double> nodata, const VoidKeeping &keeping,
                          OpenSides open = {});

} // namespace karven
