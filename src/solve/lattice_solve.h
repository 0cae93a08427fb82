#pragma once
// The solve of a large group: its equations kept on the lattice of its cells (one centre weight and
// the unknown each stencil point falls on), solved by conjugate gradients, or BiCGSTAB where they
// are not symmetric, preconditioned by a multigrid V-cycle over coarser lattices (every other row
// and column of the cells, their equations the finer ones' restricted: P^T A P).
// Memory grows with the cells, not faster; every sum is taken in blocks of a fixed size, added in a
// fixed order, so the values are the same bits on any number of threads.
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
