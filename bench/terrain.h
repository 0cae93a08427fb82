#pragma once
// Generated LiDAR-like terrain for the benchmarks: smooth hills in metres with millimetre values.
#include <cmath>
#include <cstdint>
#include <random>

#include "grid.h"

namespace karven::bench {

inline Grid<double> terrain(int rows, int cols, std::uint64_t seed = 42)
{
    Grid<double> g(rows, cols);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const double hills = 20.0 + 8.0 * std::sin(i / 170.0) * std::cos(j / 230.0) + 3.0 * std::sin((i + j) / 55.0);
            g[i][j] = std::round((hills + noise(rng)) * 1000.0) / 1000.0;
        }
    return g;
}

// One cell in a hundred, at random, becomes a single-cell no-data pit.
inline void scatter_pits(Grid<double> &g, std::uint64_t seed = 7)
{
    std::mt19937_64 rng(seed);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (rng() % 100 == 0)
                g[i][j] = -9999.0;
}

// A no-data margin `width` cells wide along all four edges.
inline void no_data_margin(Grid<double> &g, int width)
{
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (i < width || j < width || g.rows() - 1 - i < width || g.cols() - 1 - j < width)
                g[i][j] = -9999.0;
}

inline Grid<double> copy_of(const Grid<double> &g)
{
    Grid<double> c(g.rows(), g.cols());
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            c[i][j] = g[i][j];
    return c;
}

} // namespace karven::bench
