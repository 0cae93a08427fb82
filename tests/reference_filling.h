#pragma once
// The filling as the plain loop does it: every cell of every pass, in the visiting order, then a
// full count at the input minimum. The fast filling must agree with it bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid.h"
#include "pit_filling.h"

namespace karven::testing {

struct ReferenceResult {
    FillOutcome outcome;
    std::int64_t passes;
};

// What a pass stored: how many values, the lowest.
struct PassStores {
    std::int64_t stores = 0;
    double lowest = HUGE_VAL;
};

namespace detail {

struct Cell {
    int i;
    int j;
};

// Applies the cell rule to (i, j) with the neighbours in the given order.
template <std::size_t N>
inline void apply_rule(Grid<double> &g, double pit, int i, int j, const Cell (&order)[N], PassStores &stored)
{
    if (!(g[i][j] <= pit))
        return; // valid, or a NaN, which is never filled
    double dtot = 0.0;
    int ico = 0;
    for (const Cell &n : order)
        if (g[n.i][n.j] > pit) {
            ico++;
            dtot += g[n.i][n.j];
        }
    if (ico > 0) {
        g[i][j] = dtot / ico;
        stored.stores++;
        stored.lowest = std::min(stored.lowest, g[i][j]);
    }
}

} // namespace detail

// One pass over every cell, in the visiting order.
inline PassStores reference_pass(Grid<double> &g, double pit)
{
    using C = detail::Cell;
    const int L = g.rows(), Cn = g.cols();
    PassStores stored;
    const auto apply_rule = [&]<std::size_t N>(int i, int j, const C(&order)[N]) {
        detail::apply_rule(g, pit, i, j, order, stored);
    };
    apply_rule(0, 0, {C{0, 1}, C{1, 0}, C{1, 1}});
    apply_rule(0, Cn - 1, {C{0, Cn - 2}, C{1, Cn - 2}, C{1, Cn - 1}});
    apply_rule(L - 1, 0, {C{L - 2, 0}, C{L - 2, 1}, C{L - 1, 1}});
    apply_rule(L - 1, Cn - 1, {C{L - 1, Cn - 2}, C{L - 2, Cn - 2}, C{L - 2, Cn - 1}});
    for (int j = 1; j <= Cn - 2; j++)
        apply_rule(0, j, {C{1, j - 1}, C{1, j}, C{1, j + 1}, C{0, j - 1}, C{0, j + 1}});
    for (int j = 1; j <= Cn - 2; j++)
        apply_rule(L - 1, j,
                   {C{L - 2, j - 1}, C{L - 2, j}, C{L - 2, j + 1}, C{L - 1, j - 1}, C{L - 1, j + 1}});
    for (int i = 1; i <= L - 2; i++)
        apply_rule(i, 0, {C{i - 1, 1}, C{i, 1}, C{i + 1, 1}, C{i - 1, 0}, C{i + 1, 0}});
    for (int i = 1; i <= L - 2; i++)
        apply_rule(i, Cn - 1,
                   {C{i - 1, Cn - 2}, C{i, Cn - 2}, C{i + 1, Cn - 2}, C{i - 1, Cn - 1}, C{i + 1, Cn - 1}});
    for (int i = 1; i <= L - 2; i++)
        for (int j = 1; j <= Cn - 2; j++)
            apply_rule(i, j,
                       {C{i - 1, j - 1}, C{i - 1, j}, C{i - 1, j + 1}, C{i, j - 1}, C{i, j + 1}, C{i + 1, j - 1},
                        C{i + 1, j}, C{i + 1, j + 1}});
    return stored;
}

// What one pass of the plain loop did: the cells at the input minimum after it, what it stored.
struct ReferencePass {
    std::int64_t count_at_min;
    PassStores stored;
};

inline ReferenceResult reference_fill(Grid<double> &g, double pit, double input_min, std::int64_t num_min,
                                      std::vector<ReferencePass> *trace = nullptr)
{
    std::int64_t passes = 0;
    for (;;) {
        passes++;
        const PassStores stored = reference_pass(g, pit);
        std::int64_t num_min2 = 0;
        for (int i = 0; i < g.rows(); i++)
            for (int j = 0; j < g.cols(); j++)
                if (g[i][j] == input_min)
                    num_min2++;
        if (trace != nullptr)
            trace->push_back({num_min2, stored});
        if (num_min2 == 0)
            return {FillOutcome::complete, passes};
        if (num_min2 == num_min)
            return {FillOutcome::lack_of_data, passes};
        num_min = num_min2;
    }
}

} // namespace karven::testing
