// A tile's own part of a mosaic's repair: its voids that it alone joins to the mosaic's border, the
// groups of pits that touch its edge (handed on to the join), and the passes over the groups inside it.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "errors.h"
#include "mosaic_tiles.h"
#include "pit_filling.h"
#include "void_keeping.h"

namespace karven {
namespace {

constexpr std::int64_t every_pass = std::numeric_limits<std::int64_t>::max();

// A tile's cells, by their index i x cols + j, and where they lie in the mosaic.
class TileCells {
public:
    TileCells(Grid<double> &grid, const TileWindow &window, MosaicShape shape)
        : grid_(grid), window_(window), shape_(shape)
    {
    }

    int rows() const { return grid_.rows(); }
    int cols() const { return grid_.cols(); }
    std::uint64_t count() const { return static_cast<std::uint64_t>(grid_.cells()); }
    double &at(std::uint64_t k) { return grid_[row_of(k)][col_of(k)]; }
    int row_of(std::uint64_t k) const { return static_cast<int>(k / static_cast<std::uint64_t>(cols())); }
    int col_of(std::uint64_t k) const { return static_cast<int>(k % static_cast<std::uint64_t>(cols())); }
    std::uint64_t index(int i, int j) const { return static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(cols()) + static_cast<std::uint64_t>(j); }

    std::uint64_t place(int i, int j) const
    {
        return static_cast<std::uint64_t>(window_.row + i) * static_cast<std::uint64_t>(shape_.cols) +
               static_cast<std::uint64_t>(window_.col + j);
    }

    bool on_mosaic_border(int i, int j) const
    {
        return window_.row + i == 0 || window_.col + j == 0 || window_.row + i == shape_.rows - 1 ||
               window_.col + j == shape_.cols - 1;
    }

    // Every cell joined through cells that `joins` accepts to a seed, itself accepted: a flag a
    // cell. A cell joins those within `reach` rows and columns of it: 1, its eight neighbours.
    template <class Seed, class Joins>
    std::vector<bool> flood(Seed &&is_seed, Joins &&joins, int reach = 1)
    {
        std::vector<bool> reached(count());
        std::vector<std::uint64_t> todo;
        const auto join = [&](std::uint64_t k) {
            if (!reached[k] && joins(at(k))) {
                reached[k] = true;
                todo.push_back(k);
            }
        };
        for_each_edge_cell(reach, [&](int i, int j) {
            if (is_seed(i, j))
                join(index(i, j));
        });
        while (!todo.empty()) {
            const std::uint64_t k = todo.back();
            todo.pop_back();
            const int i = row_of(k), j = col_of(k);
            for (int ni = std::max(0, i - reach); ni <= std::min(rows() - 1, i + reach); ni++)
                for (int nj = std::max(0, j - reach); nj <= std::min(cols() - 1, j + reach); nj++)
                    join(index(ni, nj));
        }
        return reached;
    }

    // The cells less than `depth` rows or columns in from the tile's edge, each once.
    template <class Visit>
    void for_each_edge_cell(int depth, Visit &&visit) const
    {
        for (int i = 0; i < rows(); i++) {
            const bool whole_row = i < depth || i >= rows() - depth;
            for (int j = 0; j < cols(); j++) {
                if (!whole_row && j == depth && j < cols() - depth)
                    j = cols() - depth;
                visit(i, j);
            }
        }
    }

    Grid<double> &grid() { return grid_; }
    const TileWindow &window() const { return window_; }
    MosaicShape shape() const { return shape_; }
    GridPlace grid_place() const { return {window_.row, window_.col, shape_.rows, shape_.cols}; }

private:
    Grid<double> &grid_;
    TileWindow window_;
    MosaicShape shape_;
};

// The tile's own marks of its voids: those it joins to the mosaic's border, flagged for the
// report of the voids filled from the border, and, where sizes or distances keep voids, the
// component of each void that reaches past the tile.
struct OwnVoids {
    std::vector<bool> edge;
    std::vector<std::uint32_t> piece_of; // VoidMarks' pieces, by cell
    std::vector<std::int64_t> piece_cells;
};

// The voids that the tile's own voids join to the mosaic's border (only a tile at the border has
// any): kept as NaN when asked, else flagged, for the report of the voids filled from the border.
std::vector<bool> mark_own_edge_voids(TileCells &tile, bool keep, std::int64_t &kept)
{
    std::vector<bool> edge = tile.flood([&](int i, int j) { return tile.on_mosaic_border(i, j); }, is_void_to_fill);
    kept = 0;
    if (keep) {
        for (std::uint64_t k = 0; k < tile.count(); k++)
            if (edge[k]) {
                tile.at(k) = std::numeric_limits<double>::quiet_NaN();
                kept++;
            }
        edge.clear();
    }
    return edge;
}

// Those the tile alone proves kept are NaN: a component is decided here unless it reaches a side
// beside another tile (or cells no tile covers), where the join decides what the tile cannot.
OwnVoids mark_own_voids(TileCells &tile, const MosaicRule &rule, std::int64_t &kept)
{
    OwnVoids own;
    if (!rule.keeping().by_size_or_distance()) {
        own.edge = mark_own_edge_voids(tile, rule.keep_edge_voids, kept);
        return own;
    }
    const TileWindow &w = tile.window();
    const OpenSides open{w.row > 0, w.row + w.rows < tile.shape().rows, w.col > 0, w.col + w.cols < tile.shape().cols};
    VoidMarks marks = mark_kept_voids(tile.grid(), std::nullopt, rule.keeping(), open);
    kept = marks.kept;
    if (!rule.keep_edge_voids)
        own.edge = std::move(marks.at_border);
    own.piece_of = std::move(marks.piece_of);
    for (const VoidMarks::Piece &p : marks.pieces)
        own.piece_cells.push_back(p.cells);
    return own;
}

// The pit level and input minimum the tile's inner groups are repaired at. A void that no void
// joins to the tile's edge is filled whatever the rest of the mosaic holds, so the mosaic's input
// minimum is -infinity; without one, the tile takes its own lowest elevation as the mosaic's, and
// the join finds whether it was.
struct Assumption {
    double pit_level = 0.0;
    double input_min = 0.0;
};

Assumption assume(TileCells &tile, const MosaicRule &rule, const TileCensus &census)
{
    const std::vector<bool> at_edge = tile.flood([&](int, int) { return true; }, is_void_to_fill);
    bool filled_anyway = false;
    for (int i = 0; i < tile.rows() && !filled_anyway; i++) {
        const double *row = tile.grid()[i];
        for (int j = 0; j < tile.cols() && !filled_anyway; j++)
            filled_anyway = is_void_to_fill(row[j]) && !at_edge[tile.index(i, j)];
    }
    Assumption a;
    a.input_min = filled_anyway ? -HUGE_VAL : census.elevations.any ? census.elevations.low : 0.0;
    a.pit_level = pit_level_of(rule.pits, rule.level, a.input_min);
    return a;
}

TileCensus take_tile_census(TileCells &tile)
{
    TileCensus c;
    Extremes &e = c.elevations;
    for (int i = 0; i < tile.rows(); i++) {
        const double *row = tile.grid()[i];
        for (int j = 0; j < tile.cols(); j++) {
            const double v = row[j];
            if (!std::isfinite(v))
                continue;
            if (!e.any || v < e.low)
                c.first_low = tile.place(i, j);
            if (!e.any || v > e.high)
                c.first_high = tile.place(i, j);
            e.see(v);
            c.at_or_below_zero += v <= 0.0;
        }
    }
    return c;
}

// The pits of the groups that reach within `reach` cells of the tile's edge, and the pits of the
// others in visiting order.
struct TilePits {
    std::vector<bool> at_edge;
    std::vector<CellPosition> inner;
};

TilePits sort_pits(TileCells &tile, double pit_level, int reach)
{
    const auto pit = [&](double v) { return is_pit(v, pit_level); };
    TilePits p;
    p.at_edge = tile.flood([&](int, int) { return true; }, pit, reach);
    // The inner groups lie off the mosaic's border too: their order is the rows'.
    for (int i = reach; i < tile.rows() - reach; i++) {
        const double *row = tile.grid()[i];
        for (int j = reach; j < tile.cols() - reach; j++)
            if (pit(row[j]) && !p.at_edge[tile.index(i, j)])
                p.inner.push_back({i, j});
    }
    return p;
}

CellFillLog fill_inner(TileCells &tile, const std::vector<CellPosition> &inner, double pit_level, double input_min,
                       std::int64_t max_passes)
{
    PitCells cells = collect_pits(tile.grid(), inner, pit_level, tile.grid_place());
    const CellFillLog log = fill_cells(cells, pit_level, input_min, max_passes);
    for (std::size_t k = 0; k < inner.size(); k++)
        tile.grid()[inner[k].row][inner[k].col] = cells.value(static_cast<std::uint32_t>(k));
    return log;
}

// What the join needs of the groups at the edge: their pits and the cells within `reach` of them.
std::vector<HandedCell> hand_on(TileCells &tile, const std::vector<bool> &at_edge, const OwnVoids &own, int reach,
                                std::vector<std::uint32_t> &pieces)
{
    const std::vector<bool> &edge_voids = own.edge;
    std::vector<HandedCell> handed;
    std::vector<bool> taken(tile.count());
    for (std::uint64_t k = 0; k < tile.count(); k++) {
        if (!at_edge[k])
            continue;
        const int i = tile.row_of(k), j = tile.col_of(k);
        std::uint8_t flags = HandedCell::pit;
        if (!edge_voids.empty() && edge_voids[k])
            flags |= HandedCell::edge_void;
        handed.push_back({tile.place(i, j), tile.at(k), flags});
        if (!own.piece_of.empty())
            pieces.push_back(own.piece_of[k]);
        taken[k] = true;
    }
    for (std::uint64_t k = 0; k < tile.count(); k++) {
        if (!at_edge[k])
            continue;
        const int i = tile.row_of(k), j = tile.col_of(k);
        for (int ni = std::max(0, i - reach); ni <= std::min(tile.rows() - 1, i + reach); ni++)
            for (int nj = std::max(0, j - reach); nj <= std::min(tile.cols() - 1, j + reach); nj++) {
                const std::uint64_t n = tile.index(ni, nj);
                if (!taken[n]) {
                    taken[n] = true;
                    handed.push_back({tile.place(ni, nj), tile.at(n), 0});
                    if (!own.piece_of.empty())
                        pieces.push_back(no_piece);
                }
            }
    }
    return handed;
}

void copy_edges(TileCells &tile, TileSummary &s, int reach)
{
    Grid<double> &g = tile.grid();
    const int deep = std::min(reach, g.rows()), wide = std::min(reach, g.cols());
    s.top.clear();
    s.bottom.clear();
    s.left.clear();
    s.right.clear();
    for (int i = 0; i < deep; i++) {
        s.top.insert(s.top.end(), g[i], g[i] + g.cols());
        s.bottom.insert(s.bottom.end(), g[g.rows() - deep + i], g[g.rows() - deep + i] + g.cols());
    }
    for (int i = 0; i < g.rows(); i++) {
        s.left.insert(s.left.end(), g[i], g[i] + wide);
        s.right.insert(s.right.end(), g[i] + g.cols() - wide, g[i] + g.cols());
    }
}

} // namespace

std::uint64_t fingerprint_of(const Grid<double> &cells)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (int i = 0; i < cells.rows(); i++)
        for (int j = 0; j < cells.cols(); j++)
            h = (h ^ std::bit_cast<std::uint64_t>(cells[i][j])) * 0x100000001b3u;
    return h;
}

TileSummary summarise_tile(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const MosaicRule &rule)
{
    TileSummary s;
    s.fingerprint = fingerprint_of(cells);
    TileCells tile(cells, window, shape);
    s.window = window;
    OwnVoids own = mark_own_voids(tile, rule, s.kept);
    s.census = take_tile_census(tile);
    const Assumption a = assume(tile, rule, s.census);
    s.pit_level = a.pit_level;
    s.input_min = a.input_min;
    const TilePits pits = sort_pits(tile, a.pit_level, rule.reach);
    for (const CellPosition &p : pits.inner)
        if (is_void_to_fill(cells[p.row][p.col])) {
            s.inner_voids++;
            s.inner_edge_voids += !own.edge.empty() && own.edge[tile.index(p.row, p.col)];
        }
    s.handed = hand_on(tile, pits.at_edge, own, rule.reach, s.handed_pieces);
    s.piece_cells = std::move(own.piece_cells);
    copy_edges(tile, s, rule.reach);
    if (rule.passes) {
        // The passes run on a copy of the inner pits alone: the tile's cells stay as they were read.
        PitCells inner = collect_pits(cells, pits.inner, a.pit_level, tile.grid_place());
        s.inner = fill_cells(inner, a.pit_level, a.input_min, every_pass);
    }
    return s;
}

CellFillLog repair_inner(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const MosaicRule &rule,
                         double pit_level, double input_min, std::int64_t max_passes)
{
    TileCells tile(cells, window, shape);
    std::int64_t kept = 0;
    mark_own_voids(tile, rule, kept);
    return fill_inner(tile, sort_pits(tile, pit_level, rule.reach).inner, pit_level, input_min, max_passes);
}

namespace {

// The tile's own kept voids marked, and its edges checked: the join's cells fit only the tile that
// was summarised, and one changed since shows at its edges.
void mark_and_check(TileCells &tile, const TileSummary &summary, const MosaicRule &rule)
{
    std::int64_t kept = 0;
    mark_own_voids(tile, rule, kept);
    TileSummary now;
    copy_edges(tile, now, rule.reach);
    const auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    if (!same(now.top, summary.top) || !same(now.bottom, summary.bottom) || !same(now.left, summary.left) ||
        !same(now.right, summary.right))
        throw InputChanged("the tile is not the one summarised: its edges differ");
}

// The join's cells laid into the tile: its kept voids only, or every one.
void lay_join(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const TileJoin &part, bool kept_only)
{
    for (const HandedCell &c : part.cells) {
        const std::uint64_t row = c.place / static_cast<std::uint64_t>(shape.cols);
        const std::uint64_t col = c.place % static_cast<std::uint64_t>(shape.cols);
        double &cell = cells[static_cast<int>(row) - window.row][static_cast<int>(col) - window.col];
        if (!kept_only || std::isnan(c.value))
            cell = c.value;
    }
}

TileFinish census_before(const Grid<double> &cells, double pit_level, CellMask *were_pits)
{
    TileFinish f;
    f.census = take_elevation_census(cells);
    f.pits_before = count_pits(cells, pit_level);
    if (were_pits != nullptr)
        *were_pits = pits_of(cells, pit_level);
    return f;
}

} // namespace

TileFinish finish_tile(Grid<double> &cells, const TileSummary &summary, MosaicShape shape, const MosaicRule &rule,
                       const MosaicJoin &join, const TileJoin &part, CellMask *were_pits)
{
    TileCells tile(cells, summary.window, shape);
    mark_and_check(tile, summary, rule);
    // The groups are those the summary found: the voids the join keeps came from groups at the edge.
    const TilePits pits = sort_pits(tile, summary.pit_level, rule.reach);
    lay_join(cells, summary.window, shape, part, true);
    TileFinish f = census_before(cells, join.start.pit_level, were_pits);
    if (part.inner == InnerRepair::as_assumed)
        fill_inner(tile, pits.inner, summary.pit_level, summary.input_min, join.passes);
    end_finish(cells, summary.window, shape, join, part, f);
    return f;
}

TileFinish start_finish(Grid<double> &cells, const TileSummary &summary, MosaicShape shape, const MosaicRule &rule,
                        const MosaicJoin &join, const TileJoin &part, CellMask *were_pits)
{
    TileCells tile(cells, summary.window, shape);
    mark_and_check(tile, summary, rule);
    lay_join(cells, summary.window, shape, part, true);
    return census_before(cells, join.start.pit_level, were_pits);
}

void end_finish(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const MosaicJoin &join,
                const TileJoin &part, TileFinish &finish)
{
    lay_join(cells, window, shape, part, false);
    finish.pits_left = count_pits(cells, join.start.pit_level);
}

} // namespace karven
