#pragma once
// The cells a mosaic's join holds, found by their place: what every fill's join starts from. A
// fill of its own over them (the solved fills) uses start_join and hand_back around it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "mosaic_tiles.h"
#include "parallel.h"

namespace karven {

constexpr std::uint32_t no_tile = std::numeric_limits<std::uint32_t>::max();

// How many runs a job over `n` of the join's items is cut into: one a worker when there are enough
// to share, else one.
inline unsigned runs_for(std::size_t n)
{
    constexpr std::size_t least_run = std::size_t{1} << 14;
    return static_cast<unsigned>(std::clamp<std::size_t>(n / least_run, 1, std::max(1u, workers_here())));
}

// Runs work(run, first, last) on `runs` runs of [0, n) side by side, which together cover it in
// their order: the caller combines their results in that order, as one run over them all gives.
template <class Work>
void over_runs(std::size_t n, unsigned runs, Work &&work)
{
    run_in_parallel(runs, [&](unsigned r) { work(r, n * r / runs, n * (r + 1) / runs); });
}

// A cell the join knows: handed on by a tile, from a tile's edge, or covered by none.
struct JoinNode {
    std::uint64_t place = 0;
    double value = 0.0;
    std::uint32_t tile = no_tile;
    std::uint8_t flags = 0; // HandedCell's
    bool edge_void = false; // joined through voids to the mosaic's border
    std::uint32_t in_set = no_cell; // repaired by the join: its place in the join's set
    static constexpr std::uint32_t no_cell = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t piece = no_piece; // its part of a component of voids, by its place in the join's list
};

class JoinNodes {
public:
    explicit JoinNodes(MosaicShape shape) : shape_(shape) {}

    void add(const JoinNode &n) { nodes_.push_back(n); }

    // Sorts the nodes by place (the first of two at one place kept) and indexes their rows.
    void index()
    {
        stable_sort_in_parallel(nodes_, workers_here(),
                                [](const JoinNode &a, const JoinNode &b) { return a.place < b.place; });
        nodes_.erase(std::unique(nodes_.begin(), nodes_.end(), [](const JoinNode &a, const JoinNode &b) { return a.place == b.place; }),
                     nodes_.end());
        index_rows();
    }

    // Adds `more`, none of them at the place of a node already here, alike wherever two of them
    // share a place: sorted and merged in, on every core, once index() has been run.
    void add_indexed(std::vector<JoinNode> more);

    // The node at (row, col), or null; only after index().
    JoinNode *find(int row, int col) { return const_cast<JoinNode *>(std::as_const(*this).find(row, col)); }
    const JoinNode *find(int row, int col) const
    {
        const std::size_t last = row_start_[static_cast<std::size_t>(row) + 1];
        const std::size_t k = first_from(row, col);
        return k != last && nodes_[k].place == place_of(row, col) ? &nodes_[k] : nullptr;
    }

    // Visits (col, the node there or null) for the columns `from` to `to` of `row`, in their order:
    // one search for the first, then a walk along the row's nodes.
    template <class Visit>
    void for_each_in_row(int row, int from, int to, Visit &&visit) const
    {
        const std::size_t last = row_start_[static_cast<std::size_t>(row) + 1];
        std::size_t k = first_from(row, from);
        for (int j = from; j <= to; j++) {
            const bool here = k != last && nodes_[k].place == place_of(row, j);
            visit(j, here ? &nodes_[k++] : nullptr);
        }
    }

    std::uint64_t place_of(int row, int col) const
    {
        return static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(shape_.cols) + static_cast<std::uint64_t>(col);
    }
    int row_of(const JoinNode &n) const { return static_cast<int>(n.place / static_cast<std::uint64_t>(shape_.cols)); }
    int col_of(const JoinNode &n) const { return static_cast<int>(n.place % static_cast<std::uint64_t>(shape_.cols)); }

    // Every neighbour (in the mosaic) of the node at (row, col), found or null, row after row.
    template <class Visit>
    void for_each_neighbour(int row, int col, Visit &&visit)
    {
        for (int i = std::max(0, row - 1); i <= std::min(shape_.rows - 1, row + 1); i++)
            std::as_const(*this).for_each_in_row(i, std::max(0, col - 1), std::min(shape_.cols - 1, col + 1),
                                                 [&](int j, const JoinNode *n) {
                                                     if (i != row || j != col)
                                                         visit(i, j, const_cast<JoinNode *>(n));
                                                 });
    }

    std::vector<JoinNode> &all() { return nodes_; }
    const std::vector<JoinNode> &all() const { return nodes_; }
    MosaicShape shape() const { return shape_; }

private:
    void index_rows();

    // The first of `row`'s nodes at or after column `col`, or the row's end. Their places rise by
    // one at least from one to the next: the node at a place lies no further from each end of the
    // row than its place does, which bounds the search.
    std::size_t first_from(int row, int col) const
    {
        const std::size_t first = row_start_[static_cast<std::size_t>(row)];
        const std::size_t last = row_start_[static_cast<std::size_t>(row) + 1];
        const std::uint64_t place = place_of(row, col);
        if (first == last || place <= nodes_[first].place)
            return first;
        const std::uint64_t high = nodes_[last - 1].place;
        if (place > high)
            return last;
        const std::size_t from = std::max<std::uint64_t>(first, last - 1 - std::min<std::uint64_t>(last - 1, high - place));
        const std::size_t to = std::min<std::uint64_t>(last - 1, first + (place - nodes_[first].place)) + 1;
        const auto begin = nodes_.begin();
        return static_cast<std::size_t>(
            std::lower_bound(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(to), place,
                             [](const JoinNode &n, std::uint64_t p) { return n.place < p; }) -
            begin);
    }

    MosaicShape shape_;
    std::vector<JoinNode> nodes_;
    std::vector<std::size_t> row_start_;
};

// The join's cells gathered (those the tiles hand on, those no tile covers, and the tiles' edges
// within the rule's reach of any of them), its census, pit level and kept voids (NaN) agreed.
JoinNodes start_join(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule, MosaicJoin &join);

// The join's cells given to the tiles' parts, once repaired: those marked `in_set` and the kept
// voids; and what became of the cells that no tile covers, and of the voids inside the tiles that
// they join to the border.
void hand_back(const JoinNodes &nodes, const std::vector<TileSummary> &tiles, const MosaicRule &rule, MosaicJoin &join);

} // namespace karven
