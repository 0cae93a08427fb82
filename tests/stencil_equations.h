#pragma once
// The equations of the solved fills written out from their definition, cell by cell, for the
// tests to check a fill against: what each stencil point stands for and how far a cell is from
// its equation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "grid.h"
#include "solved_fill.h"

namespace karven::testing {

// The value a stencil point stands for: the harmonic leaves out points outside the grid and kept
// voids; the biharmonic takes the nearest grid cell outside, and the centre for a kept void.
struct Point {
    bool used;
    int i, j;
};

inline Point point_of(const Grid<double> &g, FillMethod method, int i, int j, int di, int dj)
{
    int pi = i + di, pj = j + dj;
    const bool outside = pi < 0 || pj < 0 || pi >= g.rows() || pj >= g.cols();
    if (method == FillMethod::harmonic)
        return {!outside && !std::isnan(g[pi][pj]), pi, pj};
    pi = std::clamp(pi, 0, g.rows() - 1);
    pj = std::clamp(pj, 0, g.cols() - 1);
    if (std::isnan(g[pi][pj]))
        return {true, i, j};
    return {true, pi, pj};
}

struct Weighted {
    int di, dj;
    double weight;
};

inline std::vector<Weighted> stencil_of(FillMethod method)
{
    if (method == FillMethod::harmonic)
        return {{-1, 0, 1}, {1, 0, 1}, {0, -1, 1}, {0, 1, 1}};
    std::vector<Weighted> s;
    for (int di = -2; di <= 2; di++)
        for (int dj = -2; dj <= 2; dj++) {
            const int d = std::abs(di) + std::abs(dj);
            if (d == 0)
                s.push_back({0, 0, 20});
            else if (d == 1)
                s.push_back({di, dj, -8});
            else if (d == 2)
                s.push_back({di, dj, std::abs(di) == 1 ? 2.0 : 1.0});
        }
    return s;
}

// How far each filled cell is from its equation, in metres: for the harmonic, from the mean of its
// side neighbours; for the biharmonic, the stencil's sum over its centre's weight.
inline double largest_error(const Grid<double> &g, const Grid<double> &before, double pit_level, FillMethod method)
{
    double worst = 0.0;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            if (!(before[i][j] <= pit_level))
                continue;
            double sum = 0.0, count = 0.0;
            for (const Weighted &w : stencil_of(method)) {
                const Point p = point_of(before, method, i, j, w.di, w.dj);
                if (!p.used)
                    continue;
                sum += w.weight * g[p.i][p.j];
                count += 1.0;
            }
            const double error = method == FillMethod::harmonic ? g[i][j] - sum / count : sum / 20.0;
            worst = std::max(worst, std::fabs(error));
        }
    return worst;
}

} // namespace karven::testing
