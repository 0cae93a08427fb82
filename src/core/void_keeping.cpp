/*
 * Sorts the voids of a grid into those that stay void and those to be filled, and writes the
 * answer into the cells as NaN or -infinity. The map comes first, while the grid still holds its
 * input: it numbers the 8-connected components of voids and gathers the size of each, its first
 * cell and the kinds of side it touches. The marking then settles the rules that keep a whole
 * component, measures distances if a limit is set, and rewrites the grid in one pass row by row.
 * In that pass it also flags the voids joined to the border and names the components that an open
 * side may cut.
 */
#include "void_keeping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "errors.h"
#include "void_cells.h"

namespace karven {
namespace {

constexpr std::uint32_t no_component = 0xffffffffu;

// What the marking needs to know of one component. Both flags may be true, as a component can
// touch the border on one side and an open side on another.
struct Component {
    std::int64_t first = 0;
    std::int64_t cells = 0;
    bool closed = false; // reaches the border
    bool open = false;   // reaches an open side
};

class VoidMap {
public:
    VoidMap(const Grid<double> &grid, std::optional<double> nodata, OpenSides open)
        : grid_(grid), nodata_(nodata), open_(open), rows_(grid.rows()), cols_(grid.cols())
    {
        // There are never more components than cells, so this bound keeps every component index
        // below no_component.
        if (static_cast<std::uint64_t>(grid.cells()) >= no_component)
            throw TooManyCells("the voids of a grid of 2^32 cells or more cannot be told apart", no_component);
        // While labelling runs, no_component means not reached yet; once it is done, it means a
        // valid cell.
        component_.assign(static_cast<std::size_t>(grid.cells()), no_component);
        label();
    }

    bool is_void_at(std::size_t k) const { return component_[k] != no_component; }
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(j); }
    std::uint32_t component(std::size_t k) const { return component_[k]; }
    const std::vector<Component> &components() const { return components_; }

    // Each of the eight neighbours of (i, j) in the grid.
    template <class Visit>
    void for_each_neighbour(int i, int j, Visit &&visit) const
    {
        for (int ni = std::max(0, i - 1); ni <= std::min(rows_ - 1, i + 1); ni++)
            for (int nj = std::max(0, j - 1); nj <= std::min(cols_ - 1, j + 1); nj++)
                if (ni != i || nj != j)
                    visit(ni, nj);
    }

    // The fewest 8-neighbour steps from (i, j) to a cell beyond an open side.
    std::int64_t to_open_side(int i, int j) const
    {
        // A cell on an open side is one step from the cells beyond it: in row 0 with the top open,
        // i + 1 is 1. The smallest of the four distances is enough, as a diagonal step also moves
        // one row and one column.
        std::int64_t steps = std::numeric_limits<std::int64_t>::max();
        if (open_.top)
            steps = std::min<std::int64_t>(steps, i + 1);
        if (open_.bottom)
            steps = std::min<std::int64_t>(steps, rows_ - i);
        if (open_.left)
            steps = std::min<std::int64_t>(steps, j + 1);
        if (open_.right)
            steps = std::min<std::int64_t>(steps, cols_ - j);
        return steps;
    }

    // The voids no more than `steps` 8-neighbour steps from a valid cell: a walk out from the
    // valid cells through the voids, a step at a time.
    std::vector<bool> near_valid(std::int64_t steps) const
    {
        // Walking through voids alone gives the true distance: a shortest path to the nearest
        // valid cell meets no valid cell before it, as that one would be nearer. In a single row
        // of five voids between two valid cells, step 1 flags the outer two, step 2 the next two
        // and step 3 the middle one, so a limit of 2 leaves only the middle unflagged.
        std::vector<bool> near(component_.size(), false);
        std::vector<std::size_t> front, next;
        // A void is at least one step from a valid cell, so below 1 none is near.
        if (steps < 1)
            return near;
        for (int i = 0; i < rows_; i++)
            for (int j = 0; j < cols_; j++) {
                const std::size_t k = at(i, j);
                if (!is_void_at(k))
                    continue;
                bool beside_valid = false;
                for_each_neighbour(i, j, [&](int ni, int nj) { beside_valid = beside_valid || !is_void_at(at(ni, nj)); });
                if (beside_valid) {
                    near[k] = true;
                    front.push_back(k);
                }
            }
        for (std::int64_t step = 2; step <= steps && !front.empty(); step++) {
            next.clear();
            for (const std::size_t k : front)
                for_each_neighbour(row_of(k), col_of(k), [&](int ni, int nj) {
                    const std::size_t n = at(ni, nj);
                    if (is_void_at(n) && !near[n]) {
                        // Flagged when queued, so that a void seen from several cells of the front
                        // enters the next one once.
                        near[n] = true;
                        next.push_back(n);
                    }
                });
            front.swap(next);
        }
        return near;
    }

private:
    int row_of(std::size_t k) const { return static_cast<int>(k / static_cast<std::size_t>(cols_)); }
    int col_of(std::size_t k) const { return static_cast<int>(k % static_cast<std::size_t>(cols_)); }

    // A corner cell can lie on a closed and an open side at once; this test and on_open_side are
    // then both true.
    bool on_closed_side(int i, int j) const
    {
        return (i == 0 && !open_.top) || (i == rows_ - 1 && !open_.bottom) || (j == 0 && !open_.left) ||
               (j == cols_ - 1 && !open_.right);
    }
    bool on_open_side(int i, int j) const
    {
        return (i == 0 && open_.top) || (i == rows_ - 1 && open_.bottom) || (j == 0 && open_.left) ||
               (j == cols_ - 1 && open_.right);
    }

    // A flood fill from each void not yet numbered, with a stack of its own instead of recursion,
    // so that a huge void cannot exhaust the call stack.
    void label()
    {
        std::vector<std::size_t> todo;
        for (int i = 0; i < rows_; i++)
            for (int j = 0; j < cols_; j++) {
                const std::size_t k = at(i, j);
                if (component_[k] != no_component || !is_void(grid_[i][j], nodata_))
                    continue;
                const auto c = static_cast<std::uint32_t>(components_.size());
                Component facts;
                // The scan goes row by row, so the cell that starts a component is the one with
                // its lowest index.
                facts.first = static_cast<std::int64_t>(k);
                component_[k] = c;
                todo.push_back(k);
                while (!todo.empty()) {
                    const std::size_t m = todo.back();
                    todo.pop_back();
                    const int mi = row_of(m), mj = col_of(m);
                    facts.cells++;
                    facts.closed = facts.closed || on_closed_side(mi, mj);
                    facts.open = facts.open || on_open_side(mi, mj);
                    for_each_neighbour(mi, mj, [&](int ni, int nj) {
                        const std::size_t n = at(ni, nj);
                        if (component_[n] == no_component && is_void(grid_[ni][nj], nodata_)) {
                            // Numbered when pushed, not when popped: each cell enters the stack
                            // once and is counted once.
                            component_[n] = c;
                            todo.push_back(n);
                        }
                    });
                }
                components_.push_back(facts);
            }
    }

    // Read only while label runs, so the marking may overwrite the cells while it still uses the
    // map.
    const Grid<double> &grid_;
    std::optional<double> nodata_;
    OpenSides open_;
    int rows_ = 0, cols_ = 0;
    std::vector<std::uint32_t> component_;
    std::vector<Component> components_;
};

} // namespace

VoidMarks mark_kept_voids(Grid<double> &grid, std::optional<double> nodata, const VoidKeeping &keeping, OpenSides open)
{
    const VoidMap map(grid, nodata, open);
    const std::vector<Component> &components = map.components();
    std::vector<char> whole(components.size(), 0);
    bool any_closed = false;
    for (std::size_t c = 0; c < components.size(); c++) {
        const Component &facts = components[c];
        // Both rules hold for a part too. A component that has 11 cells here with max_void 10 can
        // only be larger in the whole grid, and one that touches the border here touches it there.
        // Exactly 10 cells are not too many.
        whole[c] = (keeping.edge && facts.closed) || (keeping.max_void && facts.cells > *keeping.max_void);
        any_closed = any_closed || facts.closed;
    }
    const std::vector<bool> near = keeping.max_distance ? map.near_valid(*keeping.max_distance) : std::vector<bool>{};
    // Beyond an open side lie cells the part does not show: a void is proven far only when it
    // lies farther than the distance from the part's valid cells and from every open side, and
    // never on a side itself, beside the next part.
    const std::int64_t proven_far = keeping.max_distance ? std::max<std::int64_t>(*keeping.max_distance, 1) : 0;

    VoidMarks marks;
    if (any_closed)
        marks.at_border.assign(static_cast<std::size_t>(grid.cells()), false);
    if (open.any())
        marks.piece_of.assign(static_cast<std::size_t>(grid.cells()), VoidMarks::no_piece);
    std::vector<std::uint32_t> piece_of_component(open.any() ? components.size() : 0, VoidMarks::no_piece);
    for (int i = 0; i < grid.rows(); i++) {
        double *row = grid[i];
        for (int j = 0; j < grid.cols(); j++) {
            const std::size_t k = map.at(i, j);
            if (!map.is_void_at(k))
                continue;
            const std::uint32_t c = map.component(k);
            const Component &facts = components[c];
            bool keep = whole[c] != 0;
            // A component that reaches no open side is enclosed by the part's valid cells and the
            // border, so its distances here are final. For one that does, with max_distance 3 and
            // only the top open, a void in row 2 is 3 steps from the cells beyond and stays
            // undecided, while one in row 3 is 4 steps away and is kept.
            if (!keep && keeping.max_distance && !near[k])
                keep = !facts.open || map.to_open_side(i, j) > proven_far;
            if (facts.closed)
                marks.at_border[k] = true;
            if (keep) {
                row[j] = std::numeric_limits<double>::quiet_NaN();
                marks.kept++;
                continue;
            }
            row[j] = -std::numeric_limits<double>::infinity();
            marks.to_fill++;
            if (open.any() && facts.open) {
                // Pieces are numbered as their first void to fill is met, so a component kept
                // entirely gets none and piece numbers differ from component numbers. The cells of
                // a piece count all of its voids in the part, those kept for their distance
                // included.
                if (piece_of_component[c] == VoidMarks::no_piece) {
                    piece_of_component[c] = static_cast<std::uint32_t>(marks.pieces.size());
                    marks.pieces.push_back({facts.first, facts.cells});
                }
                marks.piece_of[k] = piece_of_component[c];
            }
        }
    }
    return marks;
}

} // namespace karven
