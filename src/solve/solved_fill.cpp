#include "solved_fill.h"

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <span>
#include <stdexcept>

#include "cell_groups.h"
#include "parallel.h"

namespace karven {
namespace {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// One point of a stencil: the offset from the centre and its weight.
struct StencilPoint {
    int di, dj;
    double weight;
};

// The squared 5-point Laplacian, without its centre (20).
constexpr StencilPoint biharmonic_points[] = {
    {-2, 0, 1},  {-1, -1, 2}, {-1, 0, -8}, {-1, 1, 2}, {0, -2, 1}, {0, -1, -8},
    {0, 1, -8}, {0, 2, 1},   {1, -1, 2},  {1, 0, -8}, {1, 1, 2},  {2, 0, 1}};
constexpr double biharmonic_centre = 20;
constexpr StencilPoint side_points[] = {{-1, 0, -1}, {0, -1, -1}, {0, 1, -1}, {1, 0, -1}};

// Small groups are solved as dense matrices: most lidar holes hold a few dozen cells.
constexpr int dense_limit = 96;

// The equations of one group: A x = b, one row a cell.
struct GroupSystem {
    std::vector<std::int64_t> cells; // the cells of the unknowns, in row order
    std::vector<Eigen::Triplet<double, int>> entries;
    Eigen::VectorXd rhs;
    bool symmetric = true;
};

class GroupSolver {
public:
    GroupSolver(Grid<double> &grid, double pit_level, FillMethod method)
        : grid_(grid), pit_level_(pit_level), method_(method)
    {
    }

    // Gives the cells of a group their values; returns the largest residual, or a negative value
    // when the group has nothing to draw from and keeps its cells as they are.
    double solve(const std::int64_t *first, const std::int64_t *last)
    {
        GroupSystem system = equations(first, last);
        const int n = static_cast<int>(system.cells.size());
        if (n == 0)
            return -1.0;
        SparseMatrix a(n, n);
        a.setFromTriplets(system.entries.begin(), system.entries.end());
        Eigen::VectorXd x;
        if (!solve_system(a, system, x))
            return -1.0;
        const int cols = grid_.cols();
        for (int k = 0; k < n; k++)
            grid_[static_cast<int>(system.cells[static_cast<std::size_t>(k)] / cols)]
                 [static_cast<int>(system.cells[static_cast<std::size_t>(k)] % cols)] = x[k];
        return largest_residual(a, system.rhs, x);
    }

private:
    // |A x - b| of each equation in metres: divided by the weight of its centre.
    static Eigen::VectorXd residuals(const SparseMatrix &a, const Eigen::VectorXd &b, const Eigen::VectorXd &x)
    {
        return (b - a * x).cwiseQuotient(a.diagonal().cwiseAbs());
    }

    static double largest_residual(const SparseMatrix &a, const Eigen::VectorXd &b, const Eigen::VectorXd &x)
    {
        return residuals(a, b, x).cwiseAbs().maxCoeff();
    }

    // Solves directly, then refines while an equation is off by more than a thousandth of the
    // tolerance: the direct solution of a large biharmonic group can lose a few digits.
    template <class Factor>
    static bool refine(const Factor &factor, const SparseMatrix &a, const Eigen::VectorXd &b, Eigen::VectorXd &x)
    {
        x = factor.solve(b);
        for (int round = 0; round < 4; round++) {
            if (!x.allFinite())
                return false;
            const Eigen::VectorXd r = b - a * x;
            if (r.cwiseQuotient(a.diagonal().cwiseAbs()).cwiseAbs().maxCoeff() <= 1e-12)
                break;
            x += factor.solve(r);
        }
        return x.allFinite();
    }

    static bool solve_system(const SparseMatrix &a, const GroupSystem &system, Eigen::VectorXd &x)
    {
        if (a.rows() <= dense_limit) {
            const Eigen::MatrixXd dense(a);
            if (system.symmetric) {
                const Eigen::LLT<Eigen::MatrixXd> factor(dense);
                return factor.info() == Eigen::Success && refine(factor, a, system.rhs, x);
            }
            const Eigen::FullPivLU<Eigen::MatrixXd> factor(dense);
            return factor.isInvertible() && refine(factor, a, system.rhs, x);
        }
        if (system.symmetric) {
            Eigen::SimplicialLDLT<SparseMatrix> factor(a);
            return factor.info() == Eigen::Success && refine(factor, a, system.rhs, x);
        }
        Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>> factor;
        factor.compute(a);
        return factor.info() == Eigen::Success && refine(factor, a, system.rhs, x);
    }

    // The row and column of a stencil's point, or nothing for a point that is left out.
    // Outside the grid, the biharmonic takes the nearest grid cell, the harmonic nothing.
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
        if (std::isnan(grid_[pi][pj])) {
            if (method_ == FillMethod::harmonic)
                return false;
            pi = i;
            pj = j;
            moved = true;
        }
        return true;
    }

    GroupSystem equations(const std::int64_t *first, const std::int64_t *last) const
    {
        const int cols = grid_.cols();
        const auto n = static_cast<std::size_t>(last - first);
        const auto index_of = [&](std::int64_t position) {
            return static_cast<int>(std::lower_bound(first, last, position) - first);
        };
        struct Entry {
            int column;
            double weight;
        };
        std::vector<std::vector<Entry>> rows(n);
        std::vector<double> rhs(n, 0.0);
        std::vector<bool> drawn(n, false); // reaches a cell of fixed value
        std::vector<int> part(n);
        std::iota(part.begin(), part.end(), 0);
        const auto root = [&](int k) {
            while (part[static_cast<std::size_t>(k)] != k)
                k = part[static_cast<std::size_t>(k)] = part[static_cast<std::size_t>(part[static_cast<std::size_t>(k)])];
            return k;
        };
        bool symmetric = true;
        const auto stencil = method_ == FillMethod::harmonic ? std::span<const StencilPoint>(side_points)
                                                             : std::span<const StencilPoint>(biharmonic_points);
        for (std::size_t k = 0; k < n; k++) {
            const int i = static_cast<int>(first[k] / cols), j = static_cast<int>(first[k] % cols);
            double centre = method_ == FillMethod::harmonic ? 0.0 : biharmonic_centre;
            for (const StencilPoint &p : stencil) {
                int pi = 0, pj = 0;
                bool moved = false;
                if (!place(i, j, p, pi, pj, moved))
                    continue;
                symmetric = symmetric && !moved;
                if (method_ == FillMethod::harmonic)
                    centre += 1.0;
                const double v = grid_[pi][pj];
                const std::int64_t position = std::int64_t{pi} * cols + pj;
                if (position == first[k]) {
                    centre += p.weight;
                } else if (v <= pit_level_) {
                    const int m = index_of(position);
                    rows[k].push_back({m, p.weight});
                    const int a = root(static_cast<int>(k)), b = root(m);
                    part[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
                } else {
                    rhs[k] -= p.weight * v;
                    drawn[k] = true;
                }
            }
            rows[k].push_back({static_cast<int>(k), centre});
        }
        // Only the parts that reach a cell of fixed value have one solution.
        std::vector<bool> part_drawn(n, false);
        for (std::size_t k = 0; k < n; k++)
            if (drawn[k])
                part_drawn[static_cast<std::size_t>(root(static_cast<int>(k)))] = true;
        std::vector<int> unknown(n, -1);
        GroupSystem system;
        for (std::size_t k = 0; k < n; k++)
            if (part_drawn[static_cast<std::size_t>(root(static_cast<int>(k)))]) {
                unknown[k] = static_cast<int>(system.cells.size());
                system.cells.push_back(first[k]);
            }
        system.rhs.resize(static_cast<Eigen::Index>(system.cells.size()));
        for (std::size_t k = 0; k < n; k++) {
            if (unknown[k] < 0)
                continue;
            system.rhs[unknown[k]] = rhs[k];
            for (const Entry &e : rows[k])
                system.entries.emplace_back(unknown[k], unknown[static_cast<std::size_t>(e.column)], e.weight);
        }
        system.symmetric = symmetric;
        return system;
    }

    Grid<double> &grid_;
    double pit_level_;
    FillMethod method_;
};

} // namespace

const char *method_name(FillMethod method)
{
    switch (method) {
    case FillMethod::harmonic:
        return "harmonic";
    case FillMethod::biharmonic:
        return "biharmonic";
    case FillMethod::mean:
        break;
    }
    return "mean";
}

SolvedFill solve_fill(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min,
                      FillMethod method, unsigned workers, const SolveProgress &progress)
{
    if (method == FillMethod::mean)
        throw std::invalid_argument("solve_fill: the passes are not a solved method");
    const CellGroups groups = group_cells_to_fill(grid, pit_level, method == FillMethod::harmonic ? 1 : 2);
    SolvedFill result;
    result.groups = static_cast<std::int64_t>(groups.count());
    // The largest groups first, so that no thread is left with a large one at the end.
    std::vector<std::size_t> order(groups.count());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return groups.starts[a + 1] - groups.starts[a] > groups.starts[b + 1] - groups.starts[b];
    });
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> solved{0};
    std::mutex merge;
    const unsigned threads = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(std::max<std::size_t>(1, groups.count()))));
    run_in_parallel(threads, [&](unsigned worker) {
        GroupSolver solver(grid, pit_level, method);
        double residual = 0.0;
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
            const std::size_t g = order[k];
            residual = std::max(residual, solver.solve(groups.cells.data() + groups.starts[g],
                                                       groups.cells.data() + groups.starts[g + 1]));
            const std::int64_t done = solved.fetch_add(1) + 1;
            if (worker == 0 && progress && (done & 1023) == 0)
                progress(done, result.groups);
        }
        const std::lock_guard lock(merge);
        result.residual = std::max(result.residual, residual);
    });
    if (progress)
        progress(result.groups, result.groups);

    const auto cols = grid.cols();
    for (const std::int64_t p : groups.cells) {
        const double v = grid[static_cast<int>(p / cols)][static_cast<int>(p % cols)];
        if (v > pit_level)
            result.filled++;
        else
            result.pits_left++;
        if (v == input_min)
            result.count_at_min++;
    }
    // Cells at the minimum that were no pits stay where they are, as in the passes.
    if (count_at_min > 0 && !(input_min <= pit_level))
        result.count_at_min = count_at_min;
    result.lack_of_data = result.count_at_min > 0;
    return result;
}

} // namespace karven
