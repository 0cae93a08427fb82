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
    for (std::size_t k = 0; k < all.size(); k++)
        if (is_pit(all[k].value, pit_level)) {
            all[k].in_set = static_cast<std::uint32_t>(pits.size());
            pits.push_back(static_cast<std::uint32_t>(k));
        }
    std::vector<std::uint32_t> parent(pits.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t k) {
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    const MosaicShape shape = nodes.shape();
    for (std::uint32_t p = 0; p < pits.size(); p++) {
        const JoinNode &n = all[pits[p]];
        const int row = nodes.row_of(n), col = nodes.col_of(n);
        for (int i = std::max(0, row - reach); i <= std::min(shape.rows - 1, row + reach); i++)
            for (int j = std::max(0, col - reach); j <= std::min(shape.cols - 1, col + reach); j++)
                if (const JoinNode *m = nodes.find(i, j); m != nullptr && m->in_set != JoinNode::no_cell) {
                    const std::uint32_t a = root(p), b = root(m->in_set);
                    if (a != b)
                        parent[std::max(a, b)] = std::min(a, b);
                }
    }
    std::vector<std::int64_t> places(pits.size());
    std::vector<std::size_t> roots(pits.size());
    for (std::uint32_t p = 0; p < pits.size(); p++) {
        places[p] = static_cast<std::int64_t>(all[pits[p]].place);
        roots[p] = root(p);
    }
    const CellGroups groups = gather_groups(places, roots);
    for (JoinNode &n : all)
        n.in_set = JoinNode::no_cell;
    return groups;
}

} // namespace

MosaicRule solving_rule(MosaicRule rule, FillMethod method)
{
    rule.reach = method == FillMethod::biharmonic ? 2 : 1;
    rule.passes = false;
    return rule;
}

void join_tiles_solving(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule,
                        FillMethod method, unsigned workers, SolvedJoin &solved)
{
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
    std::vector<std::size_t> mine;
    for (std::size_t g = 0; g < groups.count(); g++)
        if (std::any_of(groups.cells.begin() + static_cast<std::ptrdiff_t>(groups.starts[g]),
                        groups.cells.begin() + static_cast<std::ptrdiff_t>(groups.starts[g + 1]), joins))
            mine.push_back(g);
    solving::check_group_memory(groups, mine, method, shape.cols);
    JoinView view(nodes);
    solved.residual = solving::solve_groups(view, groups, mine, pit_level, method, workers);
    solving::check_residual(solved.residual, method);
    solved.groups = static_cast<std::int64_t>(mine.size());

    // Only the join's groups are handed back as repaired.
    std::uint32_t number = 0;
    for (const std::size_t g : mine)
        for (std::size_t k = groups.starts[g]; k < groups.starts[g + 1]; k++) {
            const std::int64_t p = groups.cells[k];
            nodes.find(static_cast<int>(p / shape.cols), static_cast<int>(p % shape.cols))->in_set = number++;
        }
    hand_back(nodes, tiles, rule, solved.join);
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
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            solved.at_input_min += cells[i][j] == join.start.input_min;
    return solved;
}

bool solved_lack_of_data(const FillingStart &start, std::int64_t at_min)
{
    // With nothing to repair, the mosaic is complete as it is.
    return start.any_pit && at_min > 0;
}

} // namespace karven
