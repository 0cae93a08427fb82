#pragma once
// The solve of one group of cells: its equations assembled from the cells around it, solved
// directly and refined, or, for a large group, iterated on the lattice of its cells. The cells come through a view, so that a whole grid and a mosaic's join
// are solved by the same arithmetic, in the same order, to the same bits.
#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <span>
#include <vector>

#include "cell_groups.h"
#include "errors.h"
#include "fill_method.h"
#include "lattice_solve.h"
#include "parallel.h"
#include "pit_filling.h"
#include "solve_control.h"
#include "sparse_lu_memory.h"

namespace karven::solving {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// The squared 5-point Laplacian, without its centre (20).
constexpr StencilPoint biharmonic_points[] = {
    {-2, 0, 1},  {-1, -1, 2}, {-1, 0, -8}, {-1, 1, 2}, {0, -2, 1}, {0, -1, -8},
    {0, 1, -8}, {0, 2, 1},   {1, -1, 2},  {1, 0, -8}, {1, 1, 2},  {2, 0, 1}};
constexpr double biharmonic_centre = 20;
constexpr StencilPoint side_points[] = {{-1, 0, -1}, {0, -1, -1}, {0, 1, -1}, {1, 0, -1}};

// Small groups are solved as dense matrices: most lidar holes hold a few dozen cells. Their
// buffers are kept from one group to the next, since karven-fill's threads share one heap.
constexpr int dense_limit = 96;

// Groups up to this many cells are factorised sparse; larger ones are solved on their lattice,
// whose memory grows with their cells and whose work is spread over every core (measured, a
// sparse factorisation's time and memory grow faster than its cells).
constexpr std::size_t factorised_limit = 20'000;

// The largest group a factorisation takes when the iterations do not converge: beyond, its
// memory and time grow too fast (measured, a million cells take 3 GB and 108 s biharmonic).
inline std::size_t last_resort_limit(FillMethod method)
{
    return method == FillMethod::harmonic ? 4'000'000 : 1'000'000;
}

// How closely every filled cell must satisfy its equation, in metres.
constexpr double equation_tolerance = 1e-9;

// What the lattice's iterations aim at: as close as a factorisation refined comes.
constexpr double lattice_target = 1e-12;

inline std::span<const StencilPoint> stencil_of(FillMethod method)
{
    return method == FillMethod::harmonic ? std::span<const StencilPoint>(side_points)
                                          : std::span<const StencilPoint>(biharmonic_points);
}

// An equation holds no closer than the rounding of the values it involves: an error within
// `units` units in the last place of `magnitude`, the largest of them, is told as at most the
// tolerance, so that elevations of millions (millimetres, eastings) solve; one beyond is told as
// it is.
inline double told_error(double error, double magnitude, double units)
{
    const double rounding = units * (std::nextafter(magnitude, HUGE_VAL) - magnitude);
    return error <= rounding ? std::min(error, equation_tolerance) : error;
}

// The iterations on a lattice stop within 64 machine epsilons of the largest value they read:
// up to 128 units in its last place.
constexpr double lattice_rounding_units = 128.0;

// One coefficient of a group's equations: row and column are unknowns' numbers.
struct Coefficient {
    int row, column;
    double weight;
};

// `View` gives the cells by row and column: rows(), cols(), at(i, j), set(i, j, value).
template <class View>
class GroupSolver {
public:
    GroupSolver(View &grid, double pit_level, FillMethod method)
        : grid_(grid), pit_level_(pit_level), method_(method), dense_(dense_limit * dense_limit)
    {
    }

    // Gives the cells of a group their values; returns the largest residual in metres, or a
    // negative value when the group has nothing to draw from and keeps its cells as they are.
    double solve(const std::int64_t *first, const std::int64_t *last, unsigned workers = 1,
                 const StopCheck &stop = {})
    {
        if (const auto size = static_cast<std::size_t>(last - first); size > factorised_limit) {
            const double residual = solve_on_lattice(first, last, workers, stop);
            // Iterations that did not bring every equation within the tolerance leave the group to
            // a factorisation, where it is one that memory may hold.
            if (!(residual > equation_tolerance) || size > last_resort_limit(method_))
                return residual;
        }
        assemble(first, last);
        const int n = static_cast<int>(cells_.size());
        if (n == 0)
            return -1.0;
        x_.assign(static_cast<std::size_t>(n), 0.0);
        if (!(n <= dense_limit ? solve_dense(n) : solve_sparse(n)))
            return -1.0;
        const int cols = grid_.cols();
        for (int k = 0; k < n; k++) {
            const std::int64_t p = cells_[static_cast<std::size_t>(k)];
            grid_.set(static_cast<int>(p / cols), static_cast<int>(p % cols), x_[static_cast<std::size_t>(k)]);
        }
        return largest_residual();
    }

private:
    double solve_on_lattice(const std::int64_t *first, const std::int64_t *last, unsigned workers,
                            const StopCheck &stop)
    {
        LatticeEquations equations;
        std::vector<std::int64_t> cells;
        assemble_lattice(first, last, equations, cells, workers, stop);
        if (cells.empty())
            return -1.0;
        std::vector<double> x;
        const double magnitude = equations.magnitude;
        const double residual = told_error(
            solving::solve_on_lattice(std::move(equations), x, lattice_target, workers, stop), magnitude,
            lattice_rounding_units);
        if (residual > equation_tolerance && cells.size() <= last_resort_limit(method_))
            return residual; // for a factorisation to solve
        const int cols = grid_.cols();
        for (std::size_t k = 0; k < cells.size(); k++)
            grid_.set(static_cast<int>(cells[k] / cols), static_cast<int>(cells[k] % cols), x[k]);
        return residual;
    }

    // A large group's equations as assemble() writes them, on the lattice of its cells: each
    // point's unknown, without a list of coefficients. `cells` are the unknowns'.
    void assemble_lattice(const std::int64_t *first, const std::int64_t *last, LatticeEquations &eq,
                          std::vector<std::int64_t> &cells, unsigned workers, const StopCheck &stop)
    {
        const auto poll = [&] {
            if (stop && stop())
                throw SolveStopped("the solve was stopped");
        };
        const int cols = grid_.cols();
        const auto n = static_cast<std::size_t>(last - first);
        const std::span<const StencilPoint> stencil = stencil_of(method_);
        const std::size_t pts = stencil.size();
        const auto first_row = static_cast<int>(first[0] / cols), last_row = static_cast<int>(last[-1] / cols);
        std::vector<std::size_t> row_start(static_cast<std::size_t>(last_row - first_row) + 2, 0);
        int first_col = cols;
        for (std::size_t k = 0; k < n; k++) {
            row_start[static_cast<std::size_t>(first[k] / cols - first_row) + 1]++;
            first_col = std::min(first_col, static_cast<int>(first[k] % cols));
        }
        for (std::size_t r = 1; r < row_start.size(); r++)
            row_start[r] += row_start[r - 1];
        const auto index_of = [&](int i, std::int64_t position) {
            const auto r = static_cast<std::size_t>(i - first_row);
            const std::int64_t *begin = first + row_start[r], *end = first + row_start[r + 1];
            const std::int64_t *at = std::lower_bound(begin, end, position);
            if (at == end || *at != position)
                throw InternalError("a group of cells to fill lacks one within its stencil's reach");
            return static_cast<std::int32_t>(at - first);
        };
        eq.stencil = stencil;
        eq.neighbour.assign(n * pts, no_unknown);
        eq.centre.assign(n, 0.0);
        eq.rhs.assign(n, 0.0);
        std::vector<char> drawn(n, 0), moved_any(n, 0);
        std::vector<double> magnitude(n, 0.0), known_sum(n, 0.0);
        std::vector<std::uint8_t> knowns(n, 0);
        const auto equations_of = [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; k++) {
                bool moved = false;
                eq.centre[k] = equation_of(
                    first[k], index_of, moved, [&](std::size_t s, std::int32_t m) { eq.neighbour[k * pts + s] = m; },
                    [&](std::size_t s, double v) {
                        eq.rhs[k] -= stencil[s].weight * v;
                        drawn[k] = 1;
                        magnitude[k] = std::max(magnitude[k], std::fabs(v));
                        known_sum[k] += v;
                        knowns[k]++;
                    });
                moved_any[k] = moved;
            }
        };
        const auto runs = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(n / 4096 + 1)));
        run_in_parallel(runs, [&](unsigned r) { equations_of(n * r / runs, n * (r + 1) / runs); });
        poll();

        // Only the parts that reach a fixed cell have one solution, as in assemble().
        std::vector<std::int32_t> part(n);
        std::iota(part.begin(), part.end(), 0);
        const auto root = [&](std::int32_t k) {
            while (part[static_cast<std::size_t>(k)] != k)
                k = part[static_cast<std::size_t>(k)] = part[static_cast<std::size_t>(part[static_cast<std::size_t>(k)])];
            return k;
        };
        for (std::size_t k = 0; k < n; k++)
            for (std::size_t s = 0; s < pts; s++)
                if (const std::int32_t m = eq.neighbour[k * pts + s]; m != no_unknown) {
                    const std::int32_t a = root(static_cast<std::int32_t>(k)), b = root(m);
                    if (a != b)
                        part[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
                }
        poll();
        // Every cell's part by its root, which comes before it.
        for (std::size_t k = 0; k < n; k++)
            part[k] = part[static_cast<std::size_t>(part[k])];
        for (std::size_t k = 0; k < n; k++)
            if (drawn[k])
                drawn[static_cast<std::size_t>(part[k])] = 2;
        std::vector<std::int32_t> &unknown = part; // renumbered in place, each cell once read
        std::size_t count = 0;
        for (std::size_t k = 0; k < n; k++)
            unknown[k] = drawn[static_cast<std::size_t>(part[k])] == 2 ? static_cast<std::int32_t>(count++) : no_unknown;
        eq.symmetric = true;
        double start_sum = 0.0;
        std::size_t start_count = 0;
        cells.clear();
        cells.reserve(count);
        eq.row.resize(count);
        eq.col.resize(count);
        for (std::size_t k = 0; k < n; k++) {
            const std::int32_t u = unknown[k];
            if (u == no_unknown)
                continue;
            const auto to = static_cast<std::size_t>(u);
            cells.push_back(first[k]);
            eq.row[to] = static_cast<std::int32_t>(first[k] / cols - first_row);
            eq.col[to] = static_cast<std::int32_t>(first[k] % cols - first_col);
            eq.centre[to] = eq.centre[k];
            eq.rhs[to] = eq.rhs[k];
            eq.symmetric = eq.symmetric && !moved_any[k];
            eq.magnitude = std::max(eq.magnitude, magnitude[k]);
            start_sum += known_sum[k];
            start_count += knowns[k];
            for (std::size_t s = 0; s < pts; s++) {
                const std::int32_t m = eq.neighbour[k * pts + s];
                eq.neighbour[to * pts + s] = m == no_unknown ? no_unknown : unknown[static_cast<std::size_t>(m)];
            }
        }
        eq.start = start_count > 0 ? start_sum / static_cast<double>(start_count) : 0.0;
        eq.centre.resize(count);
        eq.rhs.resize(count);
        eq.neighbour.resize(count * pts);
    }

    // b - A x, equation by equation; the coefficients come row by row, the centre's last.
    void residuals()
    {
        r_.assign(rhs_.begin(), rhs_.end());
        for (const Coefficient &c : coefficients_)
            r_[static_cast<std::size_t>(c.row)] -= c.weight * x_[static_cast<std::size_t>(c.column)];
    }

    // The largest |b - A x| of an equation over its largest weight (its centre's, but where kept
    // voids beside it stand for the centre and take its weight away): an error in metres, told
    // within 16 units in the last place of the values the equation involves (its unknowns, and
    // its known cells through b).
    double largest_residual()
    {
        residuals();
        std::vector<double> largest(r_.size(), 0.0);
        for (const Coefficient &c : coefficients_)
            largest[static_cast<std::size_t>(c.row)] =
                std::max(largest[static_cast<std::size_t>(c.row)], std::fabs(x_[static_cast<std::size_t>(c.column)]));
        double worst = 0.0;
        for (std::size_t k = 0; k < r_.size(); k++) {
            const double error = std::fabs(r_[k]) / scale_[k];
            const double magnitude = std::max(largest[k], std::fabs(rhs_[k]) / scale_[k]);
            worst = std::max(worst, told_error(error, magnitude, 16.0));
        }
        return worst;
    }

    // Solves with a factorisation, then refines while an equation is off by more than a
    // thousandth of the tolerance: the direct solution of a large biharmonic group can lose a few
    // digits.
    template <class Solve>
    bool refine(const Solve &solve)
    {
        const auto n = static_cast<Eigen::Index>(x_.size());
        Eigen::Map<Eigen::VectorXd> x(x_.data(), n);
        x = solve(Eigen::Map<const Eigen::VectorXd>(rhs_.data(), n));
        for (int round = 0; round < 4 && x.allFinite() && largest_residual() > 1e-12; round++)
            x += solve(Eigen::Map<const Eigen::VectorXd>(r_.data(), n));
        return x.allFinite();
    }

    bool solve_dense(int n)
    {
        Eigen::Map<Eigen::MatrixXd> a(dense_.data(), n, n);
        a.setZero();
        for (const Coefficient &c : coefficients_)
            a(c.row, c.column) += c.weight;
        if (symmetric_) {
            const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> factor(a);
            return factor.info() == Eigen::Success &&
                   refine([&](const Eigen::Map<const Eigen::VectorXd> &b) { return Eigen::VectorXd(factor.solve(b)); });
        }
        const Eigen::FullPivLU<Eigen::Ref<Eigen::MatrixXd>> factor(a);
        return factor.isInvertible() &&
               refine([&](const Eigen::Map<const Eigen::VectorXd> &b) { return Eigen::VectorXd(factor.solve(b)); });
    }

    bool solve_sparse(int n)
    {
        std::vector<Eigen::Triplet<double, int>> triplets;
        triplets.reserve(coefficients_.size());
        for (const Coefficient &c : coefficients_)
            triplets.emplace_back(c.row, c.column, c.weight);
        SparseMatrix a(n, n);
        a.setFromTriplets(triplets.begin(), triplets.end());
        if (symmetric_) {
            const Eigen::SimplicialLDLT<SparseMatrix> factor(a);
            return factor.info() == Eigen::Success &&
                   refine([&](const Eigen::Map<const Eigen::VectorXd> &b) { return Eigen::VectorXd(factor.solve(b)); });
        }
        SparseLU<SparseMatrix> factor;
        return factor.factorise(a) &&
               refine([&](const Eigen::Map<const Eigen::VectorXd> &b) { return Eigen::VectorXd(factor.solve(b)); });
    }

    // Walks the equation of the group's cell at `position`, the one walk of both the factorised
    // and the lattice's equations: on_unknown(s, m) for a stencil point s on the group's cell
    // index_of(row, position) = m, on_known(s, v) for one on a cell of fixed value v, in the
    // stencil's order; returns the centre's weight, with the points that fall on the cell itself.
    // `moved` tells whether a point was moved (by the grid's edge or a kept void).
    template <class Find, class OnUnknown, class OnKnown>
    double equation_of(std::int64_t position, const Find &index_of, bool &moved, const OnUnknown &on_unknown,
                       const OnKnown &on_known) const
    {
        const int cols = grid_.cols();
        const int i = static_cast<int>(position / cols), j = static_cast<int>(position % cols);
        const std::span<const StencilPoint> stencil = stencil_of(method_);
        double centre = method_ == FillMethod::harmonic ? 0.0 : biharmonic_centre;
        for (std::size_t s = 0; s < stencil.size(); s++) {
            const StencilPoint &p = stencil[s];
            int pi = 0, pj = 0;
            if (!place(i, j, p, pi, pj, moved))
                continue;
            if (method_ == FillMethod::harmonic)
                centre += 1.0;
            const double v = grid_.at(pi, pj);
            const std::int64_t at = std::int64_t{pi} * cols + pj;
            if (at == position)
                centre += p.weight;
            else if (is_pit(v, pit_level_))
                on_unknown(s, index_of(pi, at));
            else
                on_known(s, v);
        }
        return centre;
    }

    // The row and column of a stencil's point, or false for a point that is left out.
    // Outside the grid, the biharmonic takes the nearest grid cell, the harmonic nothing; a kept
    // void stands for nothing in the harmonic, for the centre in the biharmonic.
    bool place(int i, int j, const StencilPoint &p, int &pi, int &pj, bool &moved) const
    {
        pi = i + p.di;
        pj = j + p.dj;
        if (pi < 0 || pi >= grid_.rows() || pj < 0 || pj >= grid_.cols()) {
            if (method_ == FillMethod::harmonic)
                return false;
            pi = std::clamp(pi, 0, grid_.rows() - 1);
            pj = std::clamp(pj, 0, grid_.cols() - 1);
            moved = true;
        }
        if (std::isnan(grid_.at(pi, pj))) {
            if (method_ == FillMethod::harmonic)
                return false;
            pi = i;
            pj = j;
            moved = true;
        }
        return true;
    }

    int root(int k)
    {
        while (part_[static_cast<std::size_t>(k)] != k)
            k = part_[static_cast<std::size_t>(k)] = part_[static_cast<std::size_t>(part_[static_cast<std::size_t>(k)])];
        return k;
    }

    // The equations of the group's cells whose part reaches a cell of fixed value: only those
    // parts have one solution. A part is a set of cells that the stencil joins.
    void assemble(const std::int64_t *first, const std::int64_t *last)
    {
        const auto n = static_cast<std::size_t>(last - first);
        const auto index_of = [&](int, std::int64_t position) {
            return static_cast<int>(std::lower_bound(first, last, position) - first);
        };
        group_coefficients_.clear();
        group_rhs_.assign(n, 0.0);
        group_scale_.assign(n, 0.0);
        drawn_.assign(n, 0);
        part_.resize(n);
        std::iota(part_.begin(), part_.end(), 0);
        symmetric_ = true;
        const auto stencil = stencil_of(method_);
        for (std::size_t k = 0; k < n; k++) {
            const int row = static_cast<int>(k);
            bool moved = false;
            const double centre = equation_of(
                first[k], index_of, moved,
                [&](std::size_t s, int m) {
                    group_coefficients_.push_back({row, m, stencil[s].weight});
                    const int a = root(row), b = root(m);
                    part_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
                },
                [&](std::size_t s, double v) {
                    group_rhs_[k] -= stencil[s].weight * v;
                    drawn_[k] = 1;
                });
            symmetric_ = symmetric_ && !moved;
            group_scale_[k] = equation_scale(stencil.size(), centre);
            group_coefficients_.push_back({row, row, centre});
        }
        // Parts that reach a fixed cell, marked at their roots; then the unknowns renumbered.
        for (std::size_t k = 0; k < n; k++)
            if (drawn_[k])
                drawn_[static_cast<std::size_t>(root(static_cast<int>(k)))] = 2;
        unknown_.assign(n, -1);
        cells_.clear();
        rhs_.clear();
        scale_.clear();
        for (std::size_t k = 0; k < n; k++)
            if (drawn_[static_cast<std::size_t>(root(static_cast<int>(k)))] == 2) {
                unknown_[k] = static_cast<int>(cells_.size());
                cells_.push_back(first[k]);
                rhs_.push_back(group_rhs_[k]);
                scale_.push_back(group_scale_[k]);
            }
        coefficients_.clear();
        for (const Coefficient &c : group_coefficients_)
            if (unknown_[static_cast<std::size_t>(c.row)] >= 0)
                coefficients_.push_back({unknown_[static_cast<std::size_t>(c.row)],
                                         unknown_[static_cast<std::size_t>(c.column)], c.weight});
    }

    View &grid_;
    double pit_level_;
    FillMethod method_;
    bool symmetric_ = true; // no point moved: the system is symmetric positive definite
    // The whole group's equations, then those of the unknowns kept.
    std::vector<Coefficient> group_coefficients_, coefficients_;
    std::vector<double> group_rhs_, group_scale_, rhs_, scale_, x_, r_;
    std::vector<char> drawn_; // 1: reaches a fixed cell; 2, at a root: its part does
    std::vector<int> part_, unknown_;
    std::vector<std::int64_t> cells_;
    std::vector<double> dense_;
};

// Throws UnsolvableGroup, before any cell changes, for a group of `which` whose solve memory cannot
// hold, naming its first cell (a position row x cols + column) by its row and column, counted from
// `row0`, `col0`, and the memory it needs.
void check_group_memory(const CellGroups &groups, const std::vector<std::size_t> &which, FillMethod method,
                        std::int64_t cols, std::int64_t row0 = 0, std::int64_t col0 = 0);

// Throws UnsolvableGroup when an equation is off by more than the tolerance.
void check_residual(double residual, FillMethod method);

// Solves the groups `which` of `groups` on `workers` threads and returns the largest residual: the
// large ones first, one after the other, each on every thread; then the others side by side, the
// largest first, so that no thread is left with a large one at the end. `progress` hears the
// groups solved of those given; `stop`, asked on the caller's thread, stops the solve with
// SolveStopped, the groups already solved keeping their values.
template <class View>
double solve_groups(View &view, const CellGroups &groups, std::vector<std::size_t> which, double pit_level,
                    FillMethod method, unsigned workers, const SolveProgress &progress = {},
                    const StopCheck &stop = {})
{
    const auto size_of = [&](std::size_t g) { return groups.starts[g + 1] - groups.starts[g]; };
    std::stable_sort(which.begin(), which.end(), [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
    const auto total = static_cast<std::int64_t>(which.size());
    const auto cells_of = [&](std::size_t g) { return groups.cells.data() + groups.starts[g]; };
    std::size_t large = 0;
    double largest = 0.0;
    {
        GroupSolver<View> solver(view, pit_level, method);
        for (; large < which.size() && size_of(which[large]) > factorised_limit; large++) {
            if (stop && stop())
                throw SolveStopped("the solve was stopped");
            largest = std::max(largest, solver.solve(cells_of(which[large]), cells_of(which[large] + 1), workers, stop));
            if (progress)
                progress(static_cast<std::int64_t>(large) + 1, total);
        }
    }
    std::atomic<std::size_t> next{large};
    std::atomic<std::int64_t> solved{static_cast<std::int64_t>(large)};
    std::atomic<bool> stopping{false};
    std::mutex merge;
    const std::size_t left = which.size() - large;
    const unsigned threads = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(std::max<std::size_t>(1, left))));
    run_in_parallel(threads, [&](unsigned worker) {
        GroupSolver<View> solver(view, pit_level, method);
        double residual = 0.0;
        for (std::size_t k; !stopping && (k = next.fetch_add(1)) < which.size();) {
            const std::size_t g = which[k];
            residual = std::max(residual, solver.solve(cells_of(g), cells_of(g + 1)));
            const std::int64_t done = solved.fetch_add(1) + 1;
            if (worker != 0)
                continue;
            try {
                if (stop && stop())
                    throw SolveStopped("the solve was stopped");
            } catch (...) { // a stop of its own that `stop` throws too
                stopping = true;
                throw;
            }
            if (progress && (done & 1023) == 0)
                progress(done, total);
        }
        const std::lock_guard lock(merge);
        largest = std::max(largest, residual);
    });
    if (progress)
        progress(total, total);
    return largest;
}

// A grid as the solver's view.
class GridView {
public:
    explicit GridView(Grid<double> &grid) : grid_(grid) {}
    int rows() const { return grid_.rows(); }
    int cols() const { return grid_.cols(); }
    double at(int i, int j) const { return grid_[i][j]; }
    void set(int i, int j, double v) { grid_[i][j] = v; }

private:
    Grid<double> &grid_;
};

} // namespace karven::solving
