#pragma once
// The solve of a large group: its equations kept on the lattice of its cells (one centre weight and
// the unknown each stencil point falls on), solved by conjugate gradients, or BiCGSTAB where they
// are not symmetric, preconditioned by a multigrid W-cycle over coarser lattices (every other row
// and column of the cells, their equations the finer ones' restricted: P^T A P).
// Memory grows with the cells, not faster: the lattices keep their neighbours by runs of cells,
// not cell by cell. The solve's threads are kept from one step to the next; every sum is taken in
// blocks of a fixed size, added in a fixed order, so the values are the same bits on any number of
// threads.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "solve_control.h"

namespace karven::solving {

// One point of a stencil: the offset from the centre and its weight.
struct StencilPoint {
    int di, dj;
    double weight;
};

constexpr std::int32_t no_unknown = -1;

// The largest weight of an equation of a stencil of `points` points: its centre's, or its points'
// largest (1 for the side neighbours', 8 for the biharmonic's), by which its residual is told in
// metres.
inline double equation_scale(std::size_t points, double centre)
{
    return std::max(points == 4 ? 1.0 : 8.0, centre < 0 ? -centre : centre);
}

// The equations of a group's unknowns, in the order of their cells. Equation k reads
//   centre[k] x[k] + sum over the points s of weight(s) x[neighbour[k * points + s]] = rhs[k],
// a point without an unknown (no_unknown) adding nothing.
struct LatticeEquations {
    std::span<const StencilPoint> stencil;
    bool symmetric = true;
    std::vector<std::int32_t> row, col; // each unknown's place from the group's corner
    std::vector<std::int32_t> neighbour;
    std::vector<double> centre, rhs;
    double magnitude = 0.0; // the largest |value| of a fixed cell the equations read
    // Where the iterations start, every unknown alike: the mean of the fixed cells the equations
    // read. The iterations then correct only the terrain's departures from it, whose smoothest
    // parts a multigrid takes longest to find (a lake takes half the iterations it took from 0),
    // and a void around a single valid cell starts at its value, which is its solution.
    double start = 0.0;

    std::size_t size() const { return centre.size(); }
    std::size_t points() const { return stencil.size(); }
};

// The bytes a solve of `cells` unknowns takes with a stencil of `points` points, at most.
std::uint64_t lattice_solve_bytes(std::uint64_t cells, std::size_t points);

// Solves `equations` into `x` (as many values) on `workers` threads, until every equation holds to
// `target` over its largest weight (or as closely as the values' magnitude lets a residual be
// told) or no step brings it closer; returns that largest residual, or a
// NaN when the solve broke down. Throws SolveStopped when `stop` asks.
double solve_on_lattice(LatticeEquations &&equations, std::vector<double> &x, double target, unsigned workers,
                        const StopCheck &stop);

} // namespace karven::solving
