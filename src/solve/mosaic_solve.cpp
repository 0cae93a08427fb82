/*
 * Fills the pits of a mosaic of tiles by solving equations over groups of neighbouring pits, first
 * across tiles and then within each tile. The join works on nodes built from the tiles' summaries
 * and solves groups that touch a tile's edge or an uncovered cell, numbering their cells before
 * they are handed back. The finish takes that join's result and solves the groups lying deep in
 * one tile's grid. Both sides decide who owns a group by the same edge test, so they must be given
 * the same reach, or a group could be solved twice or not at all.
 */
#include "mosaic_solve.h"

#include <numeric>
#include <stdexcept>

#include "cell_groups.h"
#include "errors.h"
#include "group_solver.h"
#include "mosaic_join_cells.h"

namespace karven {
namespace {

// The join's cells as the solver's view of the mosaic.
class JoinView {
public:
    explicit JoinView(JoinNodes &nodes) : nodes_(nodes) {}
    int rows() const { return nodes_.shape().rows; }
    int cols() const { return nodes_.shape().cols; }
    double at(int i, int j) const { return node(i, j).value; }
    void set(int i, int j, double v) { node(i, j).value = v; }

private:
    // Turns a place the join holds no node for into SummariesDisagree, so the solver never reads
    // or writes through a null node.
    JoinNode &node(int i, int j) const
    {
        JoinNode *n = nodes_.find(i, j);
        if (n == nullptr)
            throw SummariesDisagree(i, j);
        return *n;
    }

    JoinNodes &nodes_;
};

// Whether the cell at (i, j) of a window lies less than `reach` rows or columns in from its edge.
bool near_edge(int i, int j, int rows, int cols, int reach)
{
    return i < reach || j < reach || i >= rows - reach || j >= cols - reach;
}

// The join's pits grouped within `reach` of each other, as group_cells_to_fill groups a grid's:
// each group's cells in the order of their places, the groups in the order of their first.
CellGroups group_join_pits(JoinNodes &nodes, double pit_level, int reach)
{
    std::vector<JoinNode> &all = nodes.all();
    std::vector<std::uint32_t> pits;
    {
        const unsigned runs = runs_for(all.size());
        std::vector<std::vector<std::uint32_t>> found(runs);
        over_runs(all.size(), runs, [&](unsigned r, std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; k++)
                if (is_pit(all[k].value, pit_level))
                    found[r].push_back(static_cast<std::uint32_t>(k));
        });
        // Appended in the order of the runs, not of the threads finishing, so a pit's number does
        // not depend on timing.
        for (const std::vector<std::uint32_t> &run : found)
            pits.insert(pits.end(), run.begin(), run.end());
        // While grouping, in_set holds the pit's number in `pits`, so a neighbour's node leads
        // straight to its entry in `parent`; no_cell marks a node that is not a pit.
        over_runs(pits.size(), runs_for(pits.size()), [&](unsigned, std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; p++)
                all[pits[p]].in_set = static_cast<std::uint32_t>(p);
        });
    }
    std::vector<std::uint32_t> parent(pits.size());
    std::iota(parent.begin(), parent.end(), 0u);
    // Finds a group's root, halving the path as it climbs. It writes to `parent`, so it may only
    // be called from one thread at a time.
    const auto root = [&](std::uint32_t k) {
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    // The pits within reach of each pit, found side by side a block at a time, then joined: each
    // group's root is its first pit, whatever the order of the joins.
    const MosaicShape shape = nodes.shape();
    constexpr std::size_t block = std::size_t{1} << 15;
    // One slot for each cell of the square around a pit, itself included: 9 at reach 1, 25 at
    // reach 2. A pit's neighbours therefore cannot overrun its share of `near`, and a full block
    // at reach 2 takes 32768 * 25 = 819200 entries however many pits there are.
    const auto span = static_cast<std::size_t>((2 * reach + 1) * (2 * reach + 1));
    std::vector<std::uint32_t> near(std::min(block, pits.size()) * span);
    for (std::size_t start = 0; start < pits.size(); start += block) {
        const std::size_t size = std::min(block, pits.size() - start);
        over_runs(size, runs_for(size), [&](unsigned, std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; k++) {
                const JoinNode &n = all[pits[start + k]];
                const int row = nodes.row_of(n), col = nodes.col_of(n);
                std::uint32_t *out = &near[k * span];
                for (int i = std::max(0, row - reach); i <= std::min(shape.rows - 1, row + reach); i++)
                    std::as_const(nodes).for_each_in_row(i, std::max(0, col - reach), std::min(shape.cols - 1, col + reach),
                                                         [&](int, const JoinNode *m) {
                                                             if (m != nullptr && m->in_set != JoinNode::no_cell)
                                                                 *out++ = m->in_set;
                                                         });
                // Ends the pit's list. `near` is reused from block to block, so without this the
                // joining loop would read neighbours left by an earlier block.
                std::fill(out, &near[(k + 1) * span], JoinNode::no_cell);
            }
        });
        for (std::size_t k = 0; k < size; k++) {
            const auto p = static_cast<std::uint32_t>(start + k);
            for (std::size_t q = k * span; q < (k + 1) * span && near[q] != JoinNode::no_cell; q++) {
                const std::uint32_t a = root(p), b = root(near[q]);
                // The larger root is hung under the smaller: joining roots 4 and 9 sets parent[9]
                // = 4. No parent is ever above its own number, which keeps the root the group's
                // first pit.
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    std::vector<std::int64_t> places(pits.size());
    std::vector<std::size_t> roots(pits.size());
    // Roots are read only after the last block, since a later join can still change the root of an
    // earlier pit.
    for (std::uint32_t p = 0; p < pits.size(); p++) {
        places[p] = static_cast<std::int64_t>(all[pits[p]].place);
        roots[p] = root(p);
    }
    const CellGroups groups = gather_groups(places, roots);
    // The pit numbers must go before in_set is used again for the cells handed back; otherwise
    // pits of groups left to the tiles would still carry a number.
    for (JoinNode &n : all)
        n.in_set = JoinNode::no_cell;
    return groups;
}

} // namespace

MosaicRule solving_rule(MosaicRule rule, FillMethod method)
{
    // The biharmonic stencil reaches two cells from its centre, the other one cell. The same reach
    // groups the pits and sets the width of the tiles' edge.
    rule.reach = method == FillMethod::biharmonic ? 2 : 1;
    rule.passes = false;
    return rule;
}

void join_tiles_solving(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule,
                        FillMethod method, unsigned workers, SolvedJoin &solved)
{
    // Clears what an earlier call left, as uncovered_at_min is added to below.
    solved = SolvedJoin();
    JoinNodes nodes = start_join(tiles, shape, rule, solved.join);
    const double pit_level = solved.join.start.pit_level;
    const CellGroups groups = group_join_pits(nodes, pit_level, rule.reach);

    // The join's groups: those with a cell that no tile covers or near its tile's edge. The others
    // lie deep in one tile, whose finish solves them.
    const auto joins = [&](std::int64_t place) {
        const JoinNode &n = *nodes.find(static_cast<int>(place / shape.cols), static_cast<int>(place % shape.cols));
        if (n.tile == no_tile)
            return true;
        const TileWindow &w = tiles[n.tile].window;
        return near_edge(nodes.row_of(n) - w.row, nodes.col_of(n) - w.col, w.rows, w.cols, rule.reach);
    };
    const auto cells_of = [&](std::size_t g) {
        return std::pair(groups.cells.begin() + static_cast<std::ptrdiff_t>(groups.starts[g]),
                         groups.cells.begin() + static_cast<std::ptrdiff_t>(groups.starts[g + 1]));
    };
    // Chars rather than bools: the threads write neighbouring elements at once, and a vector<bool>
    // would pack them into shared bytes.
    std::vector<char> joined(groups.count());
    over_runs(groups.count(), runs_for(groups.count()), [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; g++) {
            const auto [begin, end] = cells_of(g);
            joined[g] = std::any_of(begin, end, joins);
        }
    });
    std::vector<std::size_t> mine;
    for (std::size_t g = 0; g < groups.count(); g++)
        if (joined[g])
            mine.push_back(g);
    solving::check_group_memory(groups, mine, method, shape.cols);
    JoinView view(nodes);
    solved.residual = solving::solve_groups(view, groups, mine, pit_level, method, workers);
    solving::check_residual(solved.residual, method);
    solved.groups = static_cast<std::int64_t>(mine.size());

    // Only the join's groups are handed back as repaired.
    std::vector<std::uint32_t> first_number(mine.size() + 1, 0);
    for (std::size_t m = 0; m < mine.size(); m++)
        first_number[m + 1] = first_number[m] + static_cast<std::uint32_t>(groups.starts[mine[m] + 1] - groups.starts[mine[m]]);
    over_runs(mine.size(), runs_for(mine.size()), [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t m = first; m < last; m++) {
            std::uint32_t number = first_number[m];
            for (std::size_t k = groups.starts[mine[m]]; k < groups.starts[mine[m] + 1]; k++) {
                const std::int64_t p = groups.cells[k];
                nodes.find(static_cast<int>(p / shape.cols), static_cast<int>(p % shape.cols))->in_set = number++;
            }
        }
    });
    // Comes after both the solve and the numbering, so the nodes hold their solved values and
    // in_set tells which cells were repaired.
    hand_back(nodes, tiles, rule, solved.join);
    // Counts uncovered cells whose final value is exactly the input's minimum. They lie in no
    // tile, so the count over a tile's grid in finish_tile_solving cannot include them.
    for (const JoinNode &n : nodes.all())
        solved.uncovered_at_min += n.tile == no_tile && n.value == solved.join.start.input_min;
}

SolvedFinish finish_tile_solving(Grid<double> &cells, const TileSummary &summary, MosaicShape shape,
                                 const MosaicRule &rule, const MosaicJoin &join, const TileJoin &part,
                                 FillMethod method, unsigned workers, CellMask *were_pits)
{
    SolvedFinish solved;
    solved.finish = start_finish(cells, summary, shape, rule, join, part, were_pits);
    const double pit_level = join.start.pit_level;
    // The join's cells are not laid in yet: its groups are found here too, and passed over.
    const CellGroups groups = group_cells_to_fill(cells, pit_level, rule.reach);
    const int rows = cells.rows(), cols = cells.cols();
    const auto deep = [&](std::int64_t p) {
        return !near_edge(static_cast<int>(p / cols), static_cast<int>(p % cols), rows, cols, rule.reach);
    };
    std::vector<std::size_t> mine;
    // The opposite of the join's test: one cell near the edge is enough to leave the whole group
    // to the join, even if its other cells lie deep in the tile.
    for (std::size_t g = 0; g < groups.count(); g++)
        if (std::all_of(groups.cells.begin() + static_cast<std::ptrdiff_t>(groups.starts[g]),
                        groups.cells.begin() + static_cast<std::ptrdiff_t>(groups.starts[g + 1]), deep))
            mine.push_back(g);
    solving::check_group_memory(groups, mine, method, cols, summary.window.row, summary.window.col);
    solving::GridView view(cells);
    solved.residual = solving::solve_groups(view, groups, mine, pit_level, method, workers);
    solving::check_residual(solved.residual, method);
    solved.groups = static_cast<std::int64_t>(mine.size());
    end_finish(cells, summary.window, shape, join, part, solved.finish);
    // Counted over the whole tile after end_finish, so it sees the finished values, not those the
    // solve began from.
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            solved.at_input_min += cells[i][j] == join.start.input_min;
    return solved;
}

// A single cell at the minimum is enough once the input had a pit; without one, cells at the
// minimum are ordinary data and do not count, however many there are.
bool solved_lack_of_data(const FillingStart &start, std::int64_t at_min)
{
    // With nothing to repair, the mosaic is complete as it is.
    return start.any_pit && at_min > 0;
}

} // namespace karven
