// The join of a mosaic's tiles: the groups of pits that touch a tile's edge, put together across the
// tiles and repaired as one set, and the mosaic's census, pit level and passes agreed from every
// tile's summary.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "errors.h"
#include "mosaic_join_cells.h"
#include "parallel.h"
#include "pit_filling.h"
#include "visiting_order.h"

namespace karven {
namespace {

constexpr std::int64_t every_pass = std::numeric_limits<std::int64_t>::max();

// Which tile covers each cell: for every row of the mosaic, the tiles across it from left to right.
class TileLocator {
public:
    TileLocator(const std::vector<TileSummary> &tiles, MosaicShape shape) : tiles_(tiles), rows_(static_cast<std::size_t>(shape.rows))
    {
        for (std::size_t t = 0; t < tiles.size(); t++) {
            const TileWindow &w = tiles[t].window;
            for (int i = w.row; i < w.row + w.rows; i++)
                rows_[static_cast<std::size_t>(i)].push_back(static_cast<std::uint32_t>(t));
        }
        for (std::vector<std::uint32_t> &row : rows_)
            std::sort(row.begin(), row.end(), [&](std::uint32_t a, std::uint32_t b) {
                return tiles[a].window.col < tiles[b].window.col;
            });
    }

    std::uint32_t tile_at(int row, int col) const
    {
        const std::vector<std::uint32_t> &across = rows_[static_cast<std::size_t>(row)];
        auto it = std::upper_bound(across.begin(), across.end(), col,
                                   [&](int c, std::uint32_t t) { return c < tiles_[t].window.col; });
        if (it == across.begin())
            return no_tile;
        const TileWindow &w = tiles_[*--it].window;
        return col < w.col + w.cols ? *it : no_tile;
    }

    // The runs of columns of `row` that no tile covers, as (first, end).
    template <class Visit>
    void for_each_gap(int row, int cols, Visit &&visit) const
    {
        int from = 0;
        for (const std::uint32_t t : rows_[static_cast<std::size_t>(row)]) {
            const TileWindow &w = tiles_[t].window;
            if (w.col > from)
                visit(from, w.col);
            from = std::max(from, w.col + w.cols);
        }
        if (from < cols)
            visit(from, cols);
    }

private:
    const std::vector<TileSummary> &tiles_;
    std::vector<std::vector<std::uint32_t>> rows_;
};

// The value a tile's edge holds at (row, col), which lies less than `reach` cells in from it.
double edge_value(const TileSummary &t, int row, int col, int reach)
{
    const TileWindow &w = t.window;
    const int i = row - w.row, j = col - w.col;
    const int deep = std::min(reach, w.rows), wide = std::min(reach, w.cols);
    const auto at = [](const std::vector<double> &edge, int k) { return edge[static_cast<std::size_t>(k)]; };
    if (i < deep)
        return at(t.top, i * w.cols + j);
    if (i >= w.rows - deep)
        return at(t.bottom, (i - (w.rows - deep)) * w.cols + j);
    if (j < wide)
        return at(t.left, i * wide + j);
    return at(t.right, i * wide + j - (w.cols - wide));
}

// Every cell the join needs: the tiles' handed cells, the cells no tile covers (voids), and the
// cells of the tiles' edges within `reach` of any of those.
JoinNodes gather(const std::vector<TileSummary> &tiles, MosaicShape shape, const TileLocator &locator, int reach,
                 std::int64_t &uncovered)
{
    JoinNodes nodes(shape);
    // Each tile's handed cells at their place in the list, the tiles side by side.
    std::vector<std::size_t> offset(tiles.size() + 1, 0);
    std::vector<std::uint32_t> first_piece(tiles.size(), 0); // the tile's first part of a component of voids
    for (std::size_t t = 0; t < tiles.size(); t++) {
        offset[t + 1] = offset[t] + tiles[t].handed.size();
        if (t + 1 < tiles.size())
            first_piece[t + 1] = first_piece[t] + static_cast<std::uint32_t>(tiles[t].piece_cells.size());
    }
    std::vector<JoinNode> &all = nodes.all();
    all.resize(offset.back());
    for_each_index(tiles.size(), workers_here(), [&](std::size_t t) {
        const TileSummary &s = tiles[t];
        for (std::size_t h = 0; h < s.handed.size(); h++) {
            const HandedCell &c = s.handed[h];
            const std::uint32_t piece = s.handed_pieces.empty() || s.handed_pieces[h] == no_piece
                                            ? no_piece
                                            : first_piece[t] + s.handed_pieces[h];
            all[offset[t] + h] = {c.place, c.value, static_cast<std::uint32_t>(t), c.flags, false, JoinNode::no_cell, piece};
        }
    });
    uncovered = 0;
    for (int i = 0; i < shape.rows; i++)
        locator.for_each_gap(i, shape.cols, [&](int from, int end) {
            for (int j = from; j < end; j++)
                nodes.add({nodes.place_of(i, j), -HUGE_VAL, no_tile, HandedCell::pit, false, JoinNode::no_cell});
            uncovered += end - from;
        });
    nodes.index();
    // The edge cells beside each pit, found for runs of the nodes side by side.
    const std::vector<JoinNode> &found = nodes.all();
    const unsigned runs = runs_for(found.size());
    std::vector<std::vector<JoinNode>> beside(runs);
    over_runs(found.size(), runs, [&](unsigned r, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; k++) {
            const JoinNode &n = found[k];
            if (!(n.flags & HandedCell::pit))
                continue;
            const int row = nodes.row_of(n), col = nodes.col_of(n);
            for (int i = std::max(0, row - reach); i <= std::min(shape.rows - 1, row + reach); i++)
                std::as_const(nodes).for_each_in_row(
                    i, std::max(0, col - reach), std::min(shape.cols - 1, col + reach), [&](int j, const JoinNode *m) {
                        if (m != nullptr)
                            return;
                        const std::uint32_t t = locator.tile_at(i, j);
                        if (t == no_tile || n.tile == t)
                            return; // a void no tile covers is a node already; a cell of n's own tile was handed
                        beside[r].push_back(
                            {nodes.place_of(i, j), edge_value(tiles[t], i, j, reach), t, 0, false, JoinNode::no_cell});
                    });
        }
    });
    std::size_t count = 0;
    for (const std::vector<JoinNode> &run : beside)
        count += run.size();
    std::vector<JoinNode> more;
    more.reserve(count);
    for (std::vector<JoinNode> &run : beside) {
        more.insert(more.end(), run.begin(), run.end());
        run = {};
    }
    // An edge cell beside two pits is found twice, alike: it is the cell's own value.
    nodes.add_indexed(std::move(more));
    return nodes;
}

// The voids joined through voids to the mosaic's border: from those at the border, those a tile
// found so, and those beside a void a tile kept.
void find_edge_voids(JoinNodes &nodes, MosaicShape shape)
{
    std::vector<JoinNode *> todo;
    const auto reach = [&](JoinNode *n) {
        if (n != nullptr && !n->edge_void && is_void_to_fill(n->value)) {
            n->edge_void = true;
            todo.push_back(n);
        }
    };
    // The seeds, found side by side: which voids are joined to the border does not depend on the
    // order in which they are reached.
    std::vector<JoinNode> &all = nodes.all();
    const unsigned runs = runs_for(all.size());
    std::vector<std::vector<JoinNode *>> seeds(runs);
    over_runs(all.size(), runs, [&](unsigned r, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; k++) {
            JoinNode &n = all[k];
            if (!is_void_to_fill(n.value))
                continue;
            const int row = nodes.row_of(n), col = nodes.col_of(n);
            bool seed = (n.flags & HandedCell::edge_void) || row == 0 || col == 0 || row == shape.rows - 1 ||
                        col == shape.cols - 1;
            if (!seed)
                nodes.for_each_neighbour(row, col, [&](int, int, const JoinNode *m) { seed = seed || (m != nullptr && std::isnan(m->value)); });
            if (seed)
                seeds[r].push_back(&n);
        }
    });
    for (const std::vector<JoinNode *> &run : seeds)
        for (JoinNode *n : run)
            reach(n);
    while (!todo.empty()) {
        JoinNode *n = todo.back();
        todo.pop_back();
        nodes.for_each_neighbour(nodes.row_of(*n), nodes.col_of(*n), [&](int, int, JoinNode *m) { reach(m); });
    }
}

// The join's voids kept by size or distance, as mark_kept_voids keeps the whole grid's: each
// component of the join's voids (joined as neighbours, and through the tiles' pieces, whose voids
// may lie out of the join's sight) is kept whole when it reaches the mosaic's border (where that
// keeps voids), holds more voids than the most, or touches a void a tile kept whole; of the others,
// the voids farther from every valid cell than the distance. Every void the join holds lies
// within a component whose voids near a valid cell, and whose valid cells around, it holds too.
// Flags the voids joined to the border, and returns whether each node is a void kept.
std::vector<bool> keep_by_size_or_distance(JoinNodes &nodes, const std::vector<TileSummary> &tiles, MosaicShape shape,
                                           const MosaicRule &rule)
{
    std::vector<JoinNode> &all = nodes.all();
    const auto index = [&](const JoinNode *n) { return static_cast<std::size_t>(n - all.data()); };
    std::vector<std::size_t> parent(all.size());
    for (std::size_t k = 0; k < all.size(); k++)
        parent[k] = k;
    const auto root = [&](std::size_t k) {
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    const auto unite = [&](std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    };
    std::vector<std::int64_t> piece_cells;
    for (const TileSummary &t : tiles)
        piece_cells.insert(piece_cells.end(), t.piece_cells.begin(), t.piece_cells.end());
    constexpr std::size_t none = ~std::size_t{0};
    std::vector<std::size_t> first_of_piece(piece_cells.size(), none);
    for (std::size_t k = 0; k < all.size(); k++) {
        JoinNode &n = all[k];
        if (!is_void_to_fill(n.value))
            continue;
        nodes.for_each_neighbour(nodes.row_of(n), nodes.col_of(n), [&](int, int, JoinNode *m) {
            if (m != nullptr && is_void_to_fill(m->value))
                unite(k, index(m));
        });
        if (n.piece != no_piece) {
            if (first_of_piece[n.piece] == none)
                first_of_piece[n.piece] = k;
            else
                unite(k, first_of_piece[n.piece]);
        }
    }

    struct Facts {
        std::int64_t cells = 0;
        bool border = false;
        bool beside_kept = false; // beside a void another tile kept whole
    };
    std::vector<Facts> facts(all.size());
    for (std::size_t k = 0; k < all.size(); k++) {
        JoinNode &n = all[k];
        if (!is_void_to_fill(n.value))
            continue;
        Facts &f = facts[root(k)];
        const int row = nodes.row_of(n), col = nodes.col_of(n);
        if (n.piece == no_piece)
            f.cells++;
        else if (first_of_piece[n.piece] == k)
            f.cells += piece_cells[n.piece];
        f.border = f.border || (n.flags & HandedCell::edge_void) || row == 0 || col == 0 || row == shape.rows - 1 ||
                   col == shape.cols - 1;
        // A tile keeps a void on its side only when it keeps its whole component.
        nodes.for_each_neighbour(row, col, [&](int, int, JoinNode *m) {
            f.beside_kept = f.beside_kept || (m != nullptr && std::isnan(m->value) && m->tile != n.tile);
        });
    }
    std::vector<bool> whole(all.size(), false);
    for (std::size_t k = 0; k < all.size(); k++) {
        if (!is_void_to_fill(all[k].value))
            continue;
        const Facts &f = facts[root(k)];
        whole[k] = (rule.keep_edge_voids && f.border) || (rule.max_void && f.cells > *rule.max_void) || f.beside_kept;
        all[k].edge_void = f.border;
    }
    // The voids within the distance of a valid cell, a step at a time from the valid cells.
    std::vector<bool> near(all.size(), false);
    if (rule.max_distance && *rule.max_distance >= 1) {
        std::vector<std::size_t> front, next;
        for (std::size_t k = 0; k < all.size(); k++) {
            JoinNode &n = all[k];
            if (!is_void_to_fill(n.value) || whole[k])
                continue;
            bool beside_valid = false;
            nodes.for_each_neighbour(nodes.row_of(n), nodes.col_of(n), [&](int, int, JoinNode *m) {
                beside_valid = beside_valid || (m != nullptr && std::isfinite(m->value));
            });
            if (beside_valid) {
                near[k] = true;
                front.push_back(k);
            }
        }
        for (std::int64_t step = 2; step <= *rule.max_distance && !front.empty(); step++) {
            next.clear();
            for (const std::size_t k : front)
                nodes.for_each_neighbour(nodes.row_of(all[k]), nodes.col_of(all[k]), [&](int, int, JoinNode *m) {
                    if (m == nullptr)
                        return;
                    const std::size_t n = index(m);
                    if (is_void_to_fill(m->value) && !whole[n] && !near[n]) {
                        near[n] = true;
                        next.push_back(n);
                    }
                });
            front.swap(next);
        }
    }
    std::vector<bool> kept(all.size(), false);
    for (std::size_t k = 0; k < all.size(); k++)
        kept[k] = is_void_to_fill(all[k].value) && (whole[k] || (rule.max_distance && !near[k]));
    return kept;
}

// The census of the mosaic, as one scan of its whole grid takes it: the first cell at the lowest
// (and highest) in the order of its rows keeps its value among equal ones.
ElevationCensus merge_census(const std::vector<TileSummary> &tiles)
{
    ElevationCensus c;
    std::uint64_t first_low = 0, first_high = 0;
    for (const TileSummary &t : tiles) {
        c.at_or_below_zero += t.census.at_or_below_zero;
        const Extremes &e = t.census.elevations;
        if (!e.any)
            continue;
        if (!c.any_elevation || e.low < c.min || (e.low == c.min && t.census.first_low < first_low)) {
            if (c.any_elevation && e.low == c.min)
                c.count_at_min += e.at_low;
            else
                c.count_at_min = e.at_low;
            c.min = e.low;
            first_low = t.census.first_low;
        } else if (e.low == c.min) {
            c.count_at_min += e.at_low;
        }
        if (!c.any_elevation || e.high > c.max || (e.high == c.max && t.census.first_high < first_high)) {
            c.max = e.high;
            first_high = t.census.first_high;
        }
        c.any_elevation = true;
    }
    return c;
}

// The change in the count at the mosaic's input minimum, pass after pass, that a tile's inner
// groups make, and how they are to be repaired.
InnerRepair inner_changes(const TileSummary &t, std::size_t k, const MosaicRule &rule, const FillingStart &start,
                          const Recount &recount, std::vector<std::int64_t> &changes)
{
    const auto add = [&](const CellFillLog &log) {
        if (changes.size() < log.count_change.size())
            changes.resize(log.count_change.size());
        for (std::size_t p = 0; p < log.count_change.size(); p++)
            changes[p] += log.count_change[p];
    };
    if (t.input_min == start.input_min) {
        add(t.inner);
        return InnerRepair::as_assumed;
    }
    // The tile took its own lowest elevation for the mosaic's, wrongly.
    if (rule.pits == PitRule::lowest)
        return InnerRepair::none; // the mosaic's pit level lies below every cell of the tile
    if (is_void_to_fill(start.input_min) || t.inner.lowest_stored > start.input_min)
        return InnerRepair::as_assumed; // no inner cell is ever at the mosaic's input minimum
    add(recount(k, t.pit_level, start.input_min));
    return InnerRepair::as_assumed;
}

// The join's pits, in visiting order, each with its neighbours in the order of the cell rule: the
// neighbours of a block of them found side by side while the block before is added, in its order.
PitCells collect_join_pits(JoinNodes &nodes, const std::vector<JoinNode *> &set, MosaicShape shape)
{
    PitCells cells;
    cells.reserve(set.size());
    constexpr std::size_t block = std::size_t{1} << 16;
    struct Found {
        std::vector<PitCells::Neighbours> beside;
        std::vector<int> lacking; // the first neighbour the join lacks, or -1
    };
    Found found[2];
    const auto find = [&](std::size_t start, Found &f) {
        const std::size_t size = std::min(block, set.size() - start);
        f.beside.resize(size);
        f.lacking.resize(size);
        over_runs(size, runs_for(size), [&](unsigned, std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; k++) {
                const JoinNode &n = *set[start + k];
                const int row = nodes.row_of(n), col = nodes.col_of(n);
                PitCells::Neighbours &around = f.beside[k];
                around = {};
                f.lacking[k] = -1;
                // The 3 x 3 cells around, a row at a time, then taken in the order of the cell rule.
                const JoinNode *window[3][3] = {};
                for (int i = std::max(0, row - 1); i <= std::min(shape.rows - 1, row + 1); i++)
                    std::as_const(nodes).for_each_in_row(i, std::max(0, col - 1), std::min(shape.cols - 1, col + 1),
                                                         [&](int j, const JoinNode *m) { window[i - row + 1][j - col + 1] = m; });
                for (const Offset &o : neighbours_of(cell_kind(row, col, shape.rows, shape.cols))) {
                    const JoinNode *m = window[o.di + 1][o.dj + 1];
                    if (m == nullptr) {
                        f.lacking[k] = around.count;
                        break;
                    }
                    if (m->in_set != JoinNode::no_cell)
                        around.add_cell(m->in_set);
                    else
                        around.add_value(m->value);
                }
            }
        });
    };
    const auto add = [&](std::size_t start, const Found &f) {
        for (std::size_t k = 0; k < f.beside.size(); k++) {
            const JoinNode &n = *set[start + k];
            if (f.lacking[k] >= 0) {
                const int row = nodes.row_of(n), col = nodes.col_of(n);
                const Offset o = neighbours_of(cell_kind(row, col, shape.rows, shape.cols))[static_cast<std::size_t>(f.lacking[k])];
                const int i = row + o.di, j = col + o.dj;
                throw SummariesDisagree(i, j);
            }
            cells.add_cell(n.value, f.beside[k]);
        }
    };
    const std::size_t blocks = (set.size() + block - 1) / block;
    for (std::size_t b = 0; b <= blocks; b++)
        run_alongside(
            [&] {
                if (b > 0)
                    add((b - 1) * block, found[(b - 1) % 2]);
            },
            [&] {
                if (b < blocks)
                    find(b * block, found[b % 2]);
            });
    return cells;
}

// The join's set cut into its groups (cells joined as neighbours), each a set of its own in
// visiting order, so that the groups' passes run side by side: they never read one another.
std::vector<std::vector<std::uint32_t>> groups_of(const PitCells &cells)
{
    std::vector<std::uint32_t> parent(cells.size());
    for (std::uint32_t k = 0; k < cells.size(); k++)
        parent[k] = k;
    const auto root = [&](std::uint32_t k) {
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    for (std::uint32_t k = 0; k < cells.size(); k++)
        for (int n = 0; n < cells.neighbour_count(k); n++)
            if (cells.neighbour_is_cell(k, n)) {
                const std::uint32_t a = root(k), b = root(cells.neighbour_index(k, n));
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::uint32_t> group_of(cells.size());
    for (std::uint32_t k = 0; k < cells.size(); k++) {
        const std::uint32_t r = root(k);
        if (r == k) {
            group_of[k] = static_cast<std::uint32_t>(groups.size());
            groups.emplace_back();
        }
        groups[group_of[r]].push_back(k);
    }
    return groups;
}

// One group as a set of its own: its cells numbered in the order of `members`.
PitCells group_cells(const PitCells &cells, const std::vector<std::uint32_t> &members,
                     std::vector<std::uint32_t> &local)
{
    for (std::uint32_t k = 0; k < members.size(); k++)
        local[members[k]] = k;
    PitCells group;
    group.reserve(members.size());
    for (const std::uint32_t m : members) {
        group.add_cell(cells.value(m));
        for (int n = 0; n < cells.neighbour_count(m); n++) {
            if (cells.neighbour_is_cell(m, n))
                group.add_neighbour_cell(local[cells.neighbour_index(m, n)]);
            else
                group.add_neighbour_value(cells.neighbour_value(m, n));
        }
    }
    return group;
}

// The passes over every group, on every core: each group until it settles, or for `max_passes`.
std::vector<CellFillLog> fill_groups(std::vector<PitCells> &groups, const std::vector<std::size_t> &which,
                                     double pit_level, double input_min, std::int64_t max_passes)
{
    std::vector<CellFillLog> logs(which.size());
    std::atomic<std::size_t> next{0};
    run_in_parallel(std::max(1u, std::min<unsigned>(worker_count(), static_cast<unsigned>(which.size()))), [&](unsigned) {
        for (std::size_t k = next++; k < which.size(); k = next++)
            logs[k] = fill_cells(groups[which[k]], pit_level, input_min, max_passes);
    });
    return logs;
}

} // namespace

void JoinNodes::index_rows()
{
    row_start_.assign(static_cast<std::size_t>(shape_.rows) + 1, 0);
    const auto start_of = [&](std::size_t row) { return static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(shape_.cols); };
    over_runs(row_start_.size(), runs_for(nodes_.size()), [&](unsigned, std::size_t first, std::size_t last) {
        if (first == last)
            return;
        std::size_t k = static_cast<std::size_t>(
            std::lower_bound(nodes_.begin(), nodes_.end(), start_of(first),
                             [](const JoinNode &n, std::uint64_t p) { return n.place < p; }) -
            nodes_.begin());
        for (std::size_t i = first; i < last; i++) {
            while (k < nodes_.size() && nodes_[k].place < start_of(i))
                k++;
            row_start_[i] = k;
        }
    });
}

void JoinNodes::add_indexed(std::vector<JoinNode> more)
{
    const auto by_place = [](const JoinNode &a, const JoinNode &b) { return a.place < b.place; };
    stable_sort_in_parallel(more, workers_here(), by_place);
    more.erase(std::unique(more.begin(), more.end(), [](const JoinNode &a, const JoinNode &b) { return a.place == b.place; }),
               more.end());
    // Runs of the nodes here merged side by side, each with the added nodes among its places.
    std::vector<JoinNode> merged(nodes_.size() + more.size());
    const unsigned runs = runs_for(nodes_.size());
    const auto added_before = [&](std::size_t k) {
        return static_cast<std::size_t>(std::lower_bound(more.begin(), more.end(), nodes_[k], by_place) - more.begin());
    };
    const auto at = [](std::vector<JoinNode> &v, std::size_t k) { return v.begin() + static_cast<std::ptrdiff_t>(k); };
    over_runs(nodes_.size(), runs, [&](unsigned r, std::size_t first, std::size_t last) {
        const std::size_t from = r == 0 ? 0 : added_before(first);
        const std::size_t to = r + 1 == runs ? more.size() : added_before(last);
        std::merge(at(nodes_, first), at(nodes_, last), at(more, from), at(more, to), at(merged, first + from), by_place);
    });
    nodes_.swap(merged);
    index_rows();
}

JoinNodes start_join(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule, MosaicJoin &join)
{
    join.tiles.resize(tiles.size());
    const TileLocator locator(tiles, shape);
    JoinNodes nodes = gather(tiles, shape, locator, rule.reach, join.uncovered);
    const bool by_size_or_distance = rule.keeping().by_size_or_distance();
    std::vector<bool> kept;
    if (by_size_or_distance)
        kept = keep_by_size_or_distance(nodes, tiles, shape, rule);
    else
        find_edge_voids(nodes, shape);

    join.census = merge_census(tiles);
    for (const TileSummary &t : tiles) {
        join.census.voids += t.inner_voids;
        join.census.kept += t.kept;
    }
    for (std::size_t k = 0; k < nodes.all().size(); k++) {
        JoinNode &n = nodes.all()[k];
        if (!is_void_to_fill(n.value))
            continue;
        if (by_size_or_distance ? kept[k] : rule.keep_edge_voids && n.edge_void) {
            n.value = std::numeric_limits<double>::quiet_NaN();
            join.census.kept++;
            join.uncovered_kept += n.tile == no_tile;
        } else {
            join.census.voids++;
        }
    }
    join.start = filling_start(join.census, rule.pits, rule.level);
    return nodes;
}

MosaicJoin join_tiles(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule,
                      const Recount &recount)
{
    MosaicJoin join;
    JoinNodes nodes = start_join(tiles, shape, rule, join);
    const double pit_level = join.start.pit_level;
    std::vector<std::int64_t> changes;
    for (std::size_t k = 0; k < tiles.size(); k++)
        join.tiles[k].inner = inner_changes(tiles[k], k, rule, join.start, recount, changes);

    // The pits in the visiting order of the whole mosaic: every cell has a rank of its own, so that
    // however they are sorted, on however many threads, the order is the one order.
    std::vector<JoinNode *> set;
    {
        const VisitingOrder order(shape.rows, shape.cols);
        std::vector<JoinNode> &every_node = nodes.all();
        const unsigned runs = runs_for(every_node.size());
        std::vector<std::vector<std::pair<std::uint64_t, JoinNode *>>> found(runs);
        over_runs(every_node.size(), runs, [&](unsigned r, std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; k++) {
                JoinNode &n = every_node[k];
                if (is_pit(n.value, pit_level))
                    found[r].emplace_back(order.rank(nodes.row_of(n), nodes.col_of(n)), &n);
            }
        });
        std::vector<std::pair<std::uint64_t, JoinNode *>> ranked;
        for (const auto &run : found)
            ranked.insert(ranked.end(), run.begin(), run.end());
        stable_sort_in_parallel(ranked, workers_here(), [](const auto &a, const auto &b) { return a.first < b.first; });
        set.reserve(ranked.size());
        for (const auto &r : ranked)
            set.push_back(r.second);
    }
    for (std::size_t k = 0; k < set.size(); k++)
        set[k]->in_set = static_cast<std::uint32_t>(k);
    const PitCells all = collect_join_pits(nodes, set, shape);
    const std::vector<std::vector<std::uint32_t>> members = groups_of(all);
    // Each group made a set of its own side by side: the groups' cells, and so their places in
    // `local`, are apart.
    std::vector<PitCells> groups(members.size());
    {
        std::vector<std::uint32_t> local(all.size());
        for_each_index(members.size(), workers_here(), [&](std::size_t g) { groups[g] = group_cells(all, members[g], local); });
    }
    std::vector<std::size_t> every(groups.size());
    for (std::size_t g = 0; g < groups.size(); g++)
        every[g] = g;
    const std::vector<CellFillLog> logs = fill_groups(groups, every, pit_level, join.start.input_min, every_pass);
    for (const CellFillLog &log : logs) {
        if (changes.size() < log.count_change.size())
            changes.resize(log.count_change.size());
        for (std::size_t p = 0; p < log.count_change.size(); p++)
            changes[p] += log.count_change[p];
    }

    // The passes the whole grid runs: until none is left at the input minimum, or a pass leaves
    // their count as it was. Beyond every log, no pass changes anything.
    // With nothing to repair, none: the mosaic is complete as it is.
    std::int64_t count = join.start.count_at_min;
    for (std::size_t p = 0; join.start.any_pit; p++) {
        const std::int64_t change = p < changes.size() ? changes[p] : 0;
        count += change;
        join.passes = static_cast<std::int64_t>(p) + 1;
        if (count == 0)
            break;
        if (change == 0) {
            join.lack_of_data = true;
            break;
        }
    }

    // A group that went on past the whole grid's last pass is run again, for as many passes.
    std::vector<std::size_t> cut_short;
    std::vector<std::uint32_t> local(all.size());
    for (std::size_t g = 0; g < groups.size(); g++)
        if (logs[g].passes > join.passes) {
            groups[g] = group_cells(all, members[g], local);
            cut_short.push_back(g);
        }
    fill_groups(groups, cut_short, pit_level, join.start.input_min, join.passes);
    for (std::size_t g = 0; g < groups.size(); g++)
        for (std::uint32_t k = 0; k < members[g].size(); k++)
            set[members[g][k]]->value = groups[g].value(k);
    hand_back(nodes, tiles, rule, join);
    return join;
}

void hand_back(const JoinNodes &nodes, const std::vector<TileSummary> &tiles, const MosaicRule &rule, MosaicJoin &join)
{
    // A group inside a tile is filled there, whatever the join finds; those of its voids that the
    // tile joins to the border through kept voids are counted as its own.
    for (std::size_t k = 0; k < tiles.size(); k++)
        join.tiles[k].edge_voids_filled += tiles[k].inner_edge_voids;
    const double pit_level = join.start.pit_level;
    for (const JoinNode &n : nodes.all()) {
        const bool repaired = n.in_set != JoinNode::no_cell, kept = std::isnan(n.value) && (n.flags & HandedCell::pit);
        const bool filled_edge_void = n.edge_void && !rule.keep_edge_voids && above_pit_level(n.value, pit_level);
        if (n.tile == no_tile) {
            join.uncovered_filled += repaired && above_pit_level(n.value, pit_level);
            join.uncovered_edge_voids_filled += filled_edge_void;
            continue;
        }
        TileJoin &part = join.tiles[n.tile];
        if (repaired || kept)
            part.cells.push_back({n.place, n.value, n.flags});
        part.edge_voids_filled += filled_edge_void;
    }
}

} // namespace karven
