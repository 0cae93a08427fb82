// The filling of sets of pit cells apart from their grid against the filling of the whole grid on
// one thread, on 4000 x 4000 LiDAR-like grids: every pit as one set, and each 8-connected
// component as a set of its own, as a tile-wise repair takes them. Seconds to list and collect
// the pits, to fill them (the best of a few runs), and whether every pit ends as the whole
// grid's filling leaves it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cell_filling.h"
#include "census.h"
#include "pit_filling.h"
#include "terrain.h"

using namespace karven;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pairs the k-th value of the set with cells[k], so cells must be the very list the set was
// collected from, in the same order. Comparing bytes makes 0.0 and -0.0 differ, which == would
// miss.
bool same_as(const PitCells &set, const std::vector<CellPosition> &cells, const Grid<double> &filled)
{
    for (std::uint32_t k = 0; k < set.size(); k++) {
        const double v = set.value(k);
        if (std::memcmp(&v, &filled[cells[k].row][cells[k].col], sizeof v) != 0)
            return false;
    }
    return true;
}

// The pits of a grid, in the visiting order.
std::vector<CellPosition> pits_in_order(const Grid<double> &g, double pit_level)
{
    // Walks the positions p from 0 upwards and lets the order turn each into a cell, so the list
    // comes out sorted by visiting position without a separate sort.
    const VisitingOrder order(g.rows(), g.cols());
    std::vector<CellPosition> pits;
    for (std::uint64_t p = 0; p < order.cells(); p++) {
        const CellPosition c = order.cell(p);
        if (is_pit(g[c.row][c.col], pit_level))
            pits.push_back(c);
    }
    return pits;
}

// The 8-connected components of the pits, each in the visiting order (a subsequence of `pits`).
std::vector<std::vector<CellPosition>> components_of(const Grid<double> &g, const std::vector<CellPosition> &pits)
{
    // Row-major index of a cell. Both factors are widened before the product, so a large grid does
    // not overflow int.
    const auto at = [&](CellPosition c) { return static_cast<std::size_t>(c.row) * static_cast<std::size_t>(g.cols()) + static_cast<std::size_t>(c.col); };
    // Three kinds of label: -1 for a cell that is no pit, -2 for a pit waiting to be reached, and
    // 0 or more for the number of its component.
    std::vector<std::int32_t> label(static_cast<std::size_t>(g.cells()), -1);
    for (const CellPosition c : pits)
        label[at(c)] = -2; // a pit not yet reached
    std::int32_t components = 0;
    std::vector<CellPosition> stack;
    // Each pit still at -2 starts a new component, which is then flooded completely before the
    // next start is looked at. Components are therefore numbered by their first cell in the
    // visiting order.
    for (const CellPosition start : pits) {
        if (label[at(start)] != -2)
            continue;
        // Cells are labelled when they are pushed, not when they are popped, so a cell with
        // several pit neighbours enters the stack once.
        label[at(start)] = components;
        stack.assign(1, start);
        while (!stack.empty()) {
            const CellPosition c = stack.back();
            stack.pop_back();
            // The 3 x 3 window is clipped to the grid: cell (0, 0) looks at rows 0 to 1 and
            // columns 0 to 1. The centre is in the window too, but it already has its label and is
            // passed over.
            for (int i = std::max(0, c.row - 1); i <= std::min(g.rows() - 1, c.row + 1); i++)
                for (int j = std::max(0, c.col - 1); j <= std::min(g.cols() - 1, c.col + 1); j++)
                    if (label[at({i, j})] == -2) {
                        label[at({i, j})] = components;
                        stack.push_back({i, j});
                    }
        }
        components++;
    }
    std::vector<std::vector<CellPosition>> sets(static_cast<std::size_t>(components));
    // The stack reaches cells in depth-first order, so the sets are gathered by a second walk over
    // pits. That walk is what keeps each set in the visiting order.
    for (const CellPosition c : pits)
        sets[static_cast<std::size_t>(label[at(c)])].push_back(c);
    return sets;
}

// The shortest of a few runs: the machine is shared.
constexpr int runs = 5;

template <class Run>
double best_of(Run &&run)
{
    // Starting from HUGE_VAL makes the first run replace it, whatever its time.
    double best = HUGE_VAL;
    for (int r = 0; r < runs; r++) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// Fills the whole grid first and keeps its values, pass count and count at the minimum as the
// reference. The same pits are then filled as one set and as separate components, and both
// outcomes are held against that reference.
void compare(const char *name, const Grid<double> &input)
{
    const Census census = take_census(input);
    const double pit_level = 0.0;
    const GridPlace whole_grid{0, 0, input.rows(), input.cols()};
    Grid<double> whole;
    FillResult result;
    double whole_s = HUGE_VAL;
    // The filling works in place, so each run needs a fresh copy. After the loop, whole and result
    // belong to the last run and serve as the reference below.
    for (int r = 0; r < runs; r++) {
        whole = bench::copy_of(input); // the copy's first touch is not timed
        const auto start = std::chrono::steady_clock::now();
        result = fill_pits(whole, pit_level, census.min, census.count_at_min, {}, 1);
        whole_s = std::min(whole_s, seconds_since(start));
    }
    std::printf("%s: %d x %d, %lld pits\n", name, input.rows(), input.cols(),
                static_cast<long long>(result.filled + result.pits_left));
    std::printf("  fill_pits, 1 thread       : %7.3f s  %4lld passes\n", whole_s, static_cast<long long>(result.passes));

    std::vector<CellPosition> pits;
    const double list_s = best_of([&] { pits = pits_in_order(input, pit_level); });
    PitCells all;
    double collect_s = HUGE_VAL, fill_s = HUGE_VAL;
    CellFillLog log;
    // The set is collected anew in each run because fill_cells changes its values, and a second
    // filling of the same set would start from filled cells. Collecting and filling have clocks of
    // their own.
    for (int r = 0; r < runs; r++) {
        auto start = std::chrono::steady_clock::now();
        all = collect_pits(input, pits, pit_level, whole_grid);
        collect_s = std::min(collect_s, seconds_since(start));
        start = std::chrono::steady_clock::now();
        log = fill_cells(all, pit_level, census.min, result.passes);
        fill_s = std::min(fill_s, seconds_since(start));
    }
    // Rebuilds the final count at the minimum from the log: the census count plus the change of
    // each pass. With 100 at the start and changes of -60 and -30, 10 remain, and this must equal
    // result.count_at_min.
    std::int64_t count = census.count_at_min;
    for (const std::int64_t change : log.count_change)
        count += change;
    std::printf("  every pit as one set      : %7.3f s  %4lld passes%s; listing %.3f s, collecting %.3f s\n", fill_s,
                static_cast<long long>(log.passes), log.settled ? " (settled)" : "", list_s, collect_s);
    std::printf("                              identical values: %s, count at the minimum %s\n",
                same_as(all, pits, whole) ? "yes" : "NO", count == result.count_at_min ? "the same" : "DIFFERENT");

    const std::vector<std::vector<CellPosition>> components = components_of(input, pits);
    double component_collect_s = HUGE_VAL, component_fill_s = HUGE_VAL;
    bool same = true;
    std::int64_t longest = 0;
    // Times are summed over all the components within a run, and the smallest sum of the runs is
    // kept. The two minima are taken separately and may come from different runs.
    for (int r = 0; r < runs; r++) {
        double collecting = 0.0, filling = 0.0;
        for (const std::vector<CellPosition> &component : components) {
            auto start = std::chrono::steady_clock::now();
            PitCells set = collect_pits(input, component, pit_level, whole_grid);
            collecting += seconds_since(start);
            start = std::chrono::steady_clock::now();
            const CellFillLog component_log = fill_cells(set, pit_level, census.min, result.passes);
            filling += seconds_since(start);
            // The comparison and this maximum lie outside both timed spans. One differing
            // component in any run turns same false for good.
            longest = std::max(longest, component_log.passes);
            same = same && same_as(set, component, whole);
        }
        component_collect_s = std::min(component_collect_s, collecting);
        component_fill_s = std::min(component_fill_s, filling);
    }
    std::printf("  each of %7zu components: %7.3f s  %4lld passes at most; collecting %.3f s\n", components.size(),
                component_fill_s, static_cast<long long>(longest), component_collect_s);
    std::printf("                              identical values: %s\n\n", same ? "yes" : "NO");
}

} // namespace

int main()
{
    const int n = 4000;
    // Generated heights are no lower than 20 - 8 - 3 - 0.05 = 8.95, so at the pit level 0 the pits
    // are the -9999 cells. Scattering gives about 160,000 of them among 16 million cells.
    Grid<double> scattered = bench::terrain(n, n);
    bench::scatter_pits(scattered);
    compare("(a) 1% single-cell voids", scattered);

    // The margin holds 4000 * 4000 - 3600 * 3600 = 3,040,000 pits in one connected ring, so the
    // run by components has a single large set here.
    Grid<double> margin = bench::terrain(n, n);
    bench::no_data_margin(margin, 200);
    compare("(b) void margin 200 cells wide", margin);
    return 0;
}
