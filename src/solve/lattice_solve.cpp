#include "lattice_solve.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "parallel.h"
#include "solve_control.h"

namespace karven::solving {
namespace {

// Each partial sum covers this many entries, whatever the threads: the sums, and so the values,
// do not depend on how many there are.
constexpr std::size_t sum_block = 4096;
// Fewer entries than this are worked on the caller's thread: starting the others costs more.
constexpr std::size_t parallel_entries = 1 << 13;
// The coarsest lattice is solved directly once it is no larger than this.
constexpr std::size_t coarsest_cells = 600;
// Each coarser lattice is visited twice from the one above (a W-cycle): the bilinear interpolation
// is too coarse a guide to the biharmonic's fourth differences for one visit to keep up with the
// cells (measured, a million-cell lake takes 120 iterations with one visit, 40 with two).
constexpr int coarse_visits = 2;
// Gauss-Seidel sweeps before and after each coarser correction.
constexpr int sweeps = 1;

// Work spread over the solve's threads, in contiguous runs of entries.
class Team {
public:
    explicit Team(unsigned workers) : workers_(std::max(1u, workers)) {}

    template <class Work>
    void each(std::size_t n, const Work &work)
    {
        const auto runs = static_cast<unsigned>(std::min<std::size_t>(workers_, n / (parallel_entries / 2) + 1));
        if (runs <= 1 || n < parallel_entries) {
            work(std::size_t{0}, n);
            return;
        }
        run_in_parallel(runs, [&](unsigned k) { work(n * k / runs, n * (k + 1) / runs); });
    }

    // Blocks of entries spread as entries are.
    template <class Work>
    void each_block(std::size_t blocks, const Work &work)
    {
        const auto runs = static_cast<unsigned>(std::min<std::size_t>(workers_, blocks));
        if (runs <= 1 || blocks * sum_block < parallel_entries) {
            work(std::size_t{0}, blocks);
            return;
        }
        run_in_parallel(runs, [&](unsigned k) { work(blocks * k / runs, blocks * (k + 1) / runs); });
    }

    // The sum of part(first, last) over fixed blocks of entries, added in their order.
    template <class Part>
    double sum_blocks(std::size_t n, const Part &part)
    {
        double total = 0.0;
        for (const double p : partials(n, part))
            total += p;
        return total;
    }

    // The largest of part(first, last), NaN if any is: a maximum does not depend on the order.
    template <class Part>
    double largest(std::size_t n, const Part &part)
    {
        double worst = 0.0;
        for (const double p : partials(n, part))
            worst = std::isnan(p) || std::isnan(worst) ? NAN : std::max(worst, p);
        return worst;
    }

private:
    template <class Part>
    const std::vector<double> &partials(std::size_t n, const Part &part)
    {
        const std::size_t blocks = (n + sum_block - 1) / sum_block;
        partials_.resize(blocks);
        each_block(blocks, [&](std::size_t first, std::size_t last) {
            for (std::size_t b = first; b < last; b++)
                partials_[b] = part(b * sum_block, std::min(n, (b + 1) * sum_block));
        });
        return partials_;
    }

    unsigned workers_;
    std::vector<double> partials_;
};

// The cells of one lattice in the order of their places, found by place: kept while the next
// coarser lattice is made from it.
struct Places {
    std::vector<std::int32_t> row, col;
    std::vector<std::size_t> row_start; // the first cell of each row from row[0]

    void index()
    {
        row_start.assign(row.empty() ? 1 : static_cast<std::size_t>(row.back() - row.front()) + 2, 0);
        for (const std::int32_t i : row)
            row_start[static_cast<std::size_t>(i - row.front()) + 1]++;
        for (std::size_t k = 1; k < row_start.size(); k++)
            row_start[k] += row_start[k - 1];
    }

    std::int32_t find(std::int32_t i, std::int32_t j) const
    {
        if (row.empty() || i < row.front() || i > row.back())
            return no_unknown;
        const auto r = static_cast<std::size_t>(i - row.front());
        const auto begin = col.begin() + static_cast<std::ptrdiff_t>(row_start[r]);
        const auto end = col.begin() + static_cast<std::ptrdiff_t>(row_start[r + 1]);
        const auto at = std::lower_bound(begin, end, j);
        return at != end && *at == j ? static_cast<std::int32_t>(at - col.begin()) : no_unknown;
    }
};

// The colours of a lattice: no two cells of one colour are within an equation's reach of each
// other, so the cells of a colour are smoothed at once, on any number of threads, to the same
// values. The finest lattice's equations reach the stencil's points (the side neighbours, or the
// biharmonic's diamond, whose points differ from the centre's colour by (i + 2j) mod 5); a coarser
// one's reach a square of `reach` cells around.
struct Colours {
    std::size_t points; // of the finest lattice's stencil
    int reach;          // of the coarser lattices' equations, 0 for the finest

    int count() const
    {
        if (reach == 0)
            return points == 4 ? 2 : 5;
        return (reach + 1) * (reach + 1);
    }
    int of(std::int32_t i, std::int32_t j) const
    {
        if (reach == 0)
            return points == 4 ? (i + j) & 1 : (i + 2 * j) % 5;
        return i % (reach + 1) * (reach + 1) + j % (reach + 1);
    }
};

// One lattice of the hierarchy, its cells by colour. The finest holds the stencil's equations
// (centre and neighbours); a coarser one a square of (2 reach + 1)^2 weights around each cell.
struct Level {
    std::vector<std::int32_t> neighbour;
    std::vector<double> centre;  // the finest lattice's
    std::vector<float> weight;   // a coarser lattice's: exact here, fractions of a few bits
    std::vector<std::size_t> colour_start;
    // To the next coarser lattice: each cell's four nearest coarser cells (no_unknown where none)
    // and whether its row and column are odd; each coarser cell's nine nearest cells here.
    std::vector<std::int32_t> parent;
    std::vector<std::uint8_t> odd;
    std::vector<std::int32_t> child;
    std::vector<double> x, b, r; // of the coarser lattices
    std::optional<Eigen::FullPivLU<Eigen::MatrixXd>> direct;
    std::size_t cells = 0;

    std::size_t size() const { return cells; }
};

// The largest weight of an equation: its centre's, or its points' largest.
double scale_of(std::size_t points, double centre) { return std::max(points == 4 ? 1.0 : 8.0, std::fabs(centre)); }

// The weight of an interpolation from a coarser cell to one whose row and column are odd or not.
double interpolation_weight(std::uint8_t odd) { return (odd & 1 ? 0.5 : 1.0) * (odd & 2 ? 0.5 : 1.0); }

class Hierarchy {
public:
    Hierarchy(LatticeEquations &&equations, unsigned workers, const StopCheck &stop)
        : stencil_(equations.stencil), points_(equations.points()), reach_(points_ == 4 ? 1 : 2),
          width_(2 * reach_ + 1), symmetric_(equations.symmetric), team_(workers), stop_(stop),
          magnitude_(equations.magnitude)
    {
        build(std::move(equations));
    }

    double solve(std::vector<double> &x_out, double target)
    {
        // A residual is told to a few units in the last place of the terms it sums.
        target = std::max(target, 64 * std::numeric_limits<double>::epsilon() * magnitude_);
        const std::size_t n = levels_.front().size();
        std::vector<double> x(n, 0.0), r(rhs_);
        const double residual = symmetric_ ? conjugate_gradients(x, r, target) : bicgstab(x, r, target);
        x_out.assign(n, 0.0);
        for (std::size_t p = 0; p < n; p++)
            x_out[static_cast<std::size_t>(order_[p])] = x[p];
        return residual;
    }

private:
    // --- the lattices ---

    // Each cell's place in the order by colour, then by place, and where each colour starts.
    struct Colouring {
        std::vector<std::int32_t> position;
        std::vector<std::size_t> start;
    };

    static Colouring colouring_of(const Places &places, const Colours &colours)
    {
        Colouring c;
        c.start.assign(static_cast<std::size_t>(colours.count()) + 1, 0);
        for (std::size_t k = 0; k < places.row.size(); k++)
            c.start[static_cast<std::size_t>(colours.of(places.row[k], places.col[k])) + 1]++;
        for (int k = 0; k < colours.count(); k++)
            c.start[static_cast<std::size_t>(k) + 1] += c.start[static_cast<std::size_t>(k)];
        std::vector<std::size_t> next(c.start.begin(), c.start.end() - 1);
        c.position.resize(places.row.size());
        for (std::size_t k = 0; k < places.row.size(); k++)
            c.position[k] = static_cast<std::int32_t>(next[static_cast<std::size_t>(colours.of(places.row[k], places.col[k]))]++);
        return c;
    }

    void build(LatticeEquations &&eq)
    {
        const std::size_t n = eq.size();
        const std::size_t pts = points_;
        Places places;
        places.row = std::move(eq.row);
        places.col = std::move(eq.col);
        places.index();
        Colouring colouring = colouring_of(places, {points_, 0});
        {
            // The finest lattice: the equations' own, renumbered by colour.
            Level &fine = levels_.emplace_back();
            fine.cells = n;
            fine.colour_start = colouring.start;
            fine.centre.resize(n);
            order_.resize(n);
            rhs_.resize(n);
            for (std::size_t k = 0; k < n; k++) {
                const auto p = static_cast<std::size_t>(colouring.position[k]);
                order_[p] = static_cast<std::int32_t>(k);
                fine.centre[p] = eq.centre[k];
                rhs_[p] = eq.rhs[k];
            }
            eq.rhs = {};
            eq.centre = {};
            fine.neighbour.resize(n * pts);
            for (std::size_t k = 0; k < n; k++) {
                const auto p = static_cast<std::size_t>(colouring.position[k]);
                for (std::size_t s = 0; s < pts; s++) {
                    const std::int32_t m = eq.neighbour[k * pts + s];
                    fine.neighbour[p * pts + s] =
                        m == no_unknown ? no_unknown : colouring.position[static_cast<std::size_t>(m)];
                }
            }
            eq.neighbour = {};
        }
        poll();
        // Coarser lattices: the cells of even row and column, while they are many.
        const Colours coarse_colours{points_, reach_};
        while (levels_.size() < 24 && places.row.size() > coarsest_cells) {
            Places coarse;
            for (std::size_t k = 0; k < places.row.size(); k++)
                if ((places.row[k] & 1) == 0 && (places.col[k] & 1) == 0) {
                    coarse.row.push_back(places.row[k] / 2);
                    coarse.col.push_back(places.col[k] / 2);
                }
            if (coarse.row.empty() || coarse.row.size() * 10 > places.row.size() * 7)
                break;
            coarse.index();
            Colouring coarse_colouring = colouring_of(coarse, coarse_colours);
            link(levels_.back(), places, colouring.position, coarse, coarse_colouring.position);
            levels_.emplace_back();
            Level &next = levels_.back();
            next.cells = coarse.row.size();
            next.colour_start = coarse_colouring.start;
            restrict_equations(levels_[levels_.size() - 2], coarse, coarse_colouring.position, next);
            next.x.assign(next.cells, 0.0);
            next.b.assign(next.cells, 0.0);
            next.r.assign(next.cells, 0.0);
            places = std::move(coarse);
            colouring = std::move(coarse_colouring);
            poll();
        }
        factorise_coarsest();
        fine_residual_.assign(n, 0.0);
    }

    // The links between a lattice and the next coarser one.
    static void link(Level &fine, const Places &fp, const std::vector<std::int32_t> &fpos, const Places &cp,
                     const std::vector<std::int32_t> &cpos)
    {
        const std::size_t n = fp.row.size(), m = cp.row.size();
        fine.parent.assign(n * 4, no_unknown);
        fine.odd.assign(n, 0);
        for (std::size_t k = 0; k < n; k++) {
            const std::int32_t i = fp.row[k], j = fp.col[k];
            const auto p = static_cast<std::size_t>(fpos[k]);
            fine.odd[p] = static_cast<std::uint8_t>((i & 1) | ((j & 1) << 1));
            for (int a = 0; a <= (i & 1); a++)
                for (int b = 0; b <= (j & 1); b++)
                    if (const std::int32_t c = cp.find(i / 2 + a, j / 2 + b); c != no_unknown)
                        fine.parent[p * 4 + static_cast<std::size_t>(2 * a + b)] = cpos[static_cast<std::size_t>(c)];
        }
        fine.child.assign(m * 9, no_unknown);
        for (std::size_t k = 0; k < m; k++) {
            const auto p = static_cast<std::size_t>(cpos[k]);
            for (int a = -1; a <= 1; a++)
                for (int b = -1; b <= 1; b++)
                    if (const std::int32_t f = fp.find(2 * cp.row[k] + a, 2 * cp.col[k] + b); f != no_unknown)
                        fine.child[p * 9 + static_cast<std::size_t>(3 * (a + 1) + b + 1)] = fpos[static_cast<std::size_t>(f)];
        }
    }

    // Calls visit(column, weight) for each weight of row p of `level`, in a fixed order.
    template <class Visit>
    void row_of(std::size_t l, std::size_t p, const Visit &visit) const
    {
        const Level &level = levels_[l];
        if (l == 0) {
            visit(static_cast<std::int32_t>(p), level.centre[p]);
            for (std::size_t s = 0; s < points_; s++)
                if (const std::int32_t m = level.neighbour[p * points_ + s]; m != no_unknown)
                    visit(m, stencil_[s].weight);
            return;
        }
        const std::size_t w = width_ * width_;
        for (std::size_t t = 0; t < w; t++)
            if (const std::int32_t m = level.neighbour[p * w + t]; m != no_unknown)
                visit(m, static_cast<double>(level.weight[p * w + t]));
    }

    // The coarser lattice's equations: P^T A P, with P the bilinear interpolation.
    void restrict_equations(const Level &fine, const Places &coarse, const std::vector<std::int32_t> &cpos, Level &next)
    {
        const std::size_t l = levels_.size() - 2;
        const std::size_t m = coarse.row.size(), w = width_ * width_;
        std::vector<std::int32_t> row(m), col(m);
        for (std::size_t k = 0; k < m; k++) {
            row[static_cast<std::size_t>(cpos[k])] = coarse.row[k];
            col[static_cast<std::size_t>(cpos[k])] = coarse.col[k];
        }
        next.neighbour.assign(m * w, no_unknown);
        next.weight.assign(m * w, 0.0f);
        for (std::size_t k = 0; k < m; k++) {
            const auto p = static_cast<std::size_t>(cpos[k]);
            for (int a = -reach_; a <= reach_; a++)
                for (int b = -reach_; b <= reach_; b++)
                    if (const std::int32_t c = coarse.find(coarse.row[k] + a, coarse.col[k] + b); c != no_unknown)
                        next.neighbour[p * w + static_cast<std::size_t>((a + reach_) * width_ + b + reach_)] =
                            cpos[static_cast<std::size_t>(c)];
        }
        static constexpr std::array<double, 9> child_weight{0.25, 0.5, 0.25, 0.5, 1.0, 0.5, 0.25, 0.5, 0.25};
        team_.each(m, [&](std::size_t first, std::size_t last) {
            std::vector<double> sum(w);
            for (std::size_t p = first; p < last; p++) {
                std::fill(sum.begin(), sum.end(), 0.0);
                for (std::size_t c = 0; c < 9; c++) {
                    const std::int32_t f = fine.child[p * 9 + c];
                    if (f == no_unknown)
                        continue;
                    row_of(l, static_cast<std::size_t>(f), [&](std::int32_t g, double a) {
                        const auto gu = static_cast<std::size_t>(g);
                        const double wg = child_weight[c] * a * interpolation_weight(fine.odd[gu]);
                        for (std::size_t q = 0; q < 4; q++)
                            if (const std::int32_t e = fine.parent[gu * 4 + q]; e != no_unknown) {
                                const auto eu = static_cast<std::size_t>(e);
                                const int di = row[eu] - row[p], dj = col[eu] - col[p];
                                sum[static_cast<std::size_t>((di + reach_) * width_ + dj + reach_)] += wg;
                            }
                    });
                }
                for (std::size_t t = 0; t < w; t++)
                    next.weight[p * w + t] = static_cast<float>(sum[t]);
            }
        });
    }

    void factorise_coarsest()
    {
        const std::size_t l = levels_.size() - 1;
        Level &last = levels_.back();
        if (last.size() > coarsest_cells)
            return;
        const auto n = static_cast<Eigen::Index>(last.size());
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
        for (std::size_t p = 0; p < last.size(); p++)
            row_of(l, p, [&](std::int32_t m, double w) { a(static_cast<Eigen::Index>(p), m) += w; });
        last.direct.emplace(a);
        if (!last.direct->isInvertible())
            last.direct.reset();
    }

    // --- the operators ---

    double row_product(std::size_t l, const double *x, std::size_t p) const
    {
        const Level &level = levels_[l];
        if (l == 0) {
            double sum = level.centre[p] * x[p];
            const std::int32_t *nb = &level.neighbour[p * points_];
            for (std::size_t s = 0; s < points_; s++)
                if (nb[s] != no_unknown)
                    sum += stencil_[s].weight * x[nb[s]];
            return sum;
        }
        const std::size_t w = width_ * width_;
        const std::int32_t *nb = &level.neighbour[p * w];
        const float *weight = &level.weight[p * w];
        double sum = 0.0;
        for (std::size_t t = 0; t < w; t++)
            if (nb[t] != no_unknown)
                sum += static_cast<double>(weight[t]) * x[nb[t]];
        return sum;
    }

    // out = A x.
    void multiply(std::size_t l, const double *x, double *out)
    {
        team_.each(levels_[l].size(), [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; p++)
                out[p] = row_product(l, x, p);
        });
    }

    // out = b - A x.
    void residual(std::size_t l, const double *b, const double *x, double *out)
    {
        team_.each(levels_[l].size(), [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; p++)
                out[p] = b[p] - row_product(l, x, p);
        });
    }

    // Gauss-Seidel over the cells of one colour: each takes the value that makes its equation
    // hold. A cell whose centre weighs little (kept voids took it away) is left to the other steps.
    void smooth_colour(std::size_t l, int colour, const double *b, double *x)
    {
        const Level &level = levels_[l];
        const std::size_t first = level.colour_start[static_cast<std::size_t>(colour)];
        const std::size_t last = level.colour_start[static_cast<std::size_t>(colour) + 1];
        const std::size_t w = width_ * width_, middle = w / 2;
        team_.each(last - first, [&](std::size_t from, std::size_t to) {
            for (std::size_t p = first + from; p < first + to; p++) {
                const double c = l == 0 ? level.centre[p] : static_cast<double>(level.weight[p * w + middle]);
                if (!(std::fabs(c) >= (l == 0 ? 1.0 : 1e-3)))
                    continue;
                x[p] += (b[p] - row_product(l, x, p)) / c;
            }
        });
    }

    void smooth(std::size_t l, const double *b, double *x, bool forward)
    {
        const int colours = static_cast<int>(levels_[l].colour_start.size()) - 1;
        for (int k = 0; k < colours; k++)
            smooth_colour(l, forward ? k : colours - 1 - k, b, x);
    }

    // A coarser lattice's right-hand side from a residual: P^T r.
    void restrict_to(const Level &fine, const double *r, Level &coarse)
    {
        static constexpr std::array<double, 9> weight{0.25, 0.5, 0.25, 0.5, 1.0, 0.5, 0.25, 0.5, 0.25};
        double *b = coarse.b.data();
        team_.each(coarse.size(), [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; p++) {
                double sum = 0.0;
                for (std::size_t c = 0; c < 9; c++)
                    if (const std::int32_t f = fine.child[p * 9 + c]; f != no_unknown)
                        sum += weight[c] * r[f];
                b[p] = sum;
            }
        });
    }

    // x += the coarser correction, interpolated bilinearly.
    void prolong_into(const Level &fine, const Level &coarse, double *x)
    {
        const double *e = coarse.x.data();
        team_.each(fine.size(), [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; p++) {
                const double w = interpolation_weight(fine.odd[p]);
                double sum = 0.0;
                for (std::size_t c = 0; c < 4; c++)
                    if (const std::int32_t q = fine.parent[p * 4 + c]; q != no_unknown)
                        sum += e[q];
                x[p] += w * sum;
            }
        });
    }

    // z = M r: one V-cycle from zero.
    void precondition(const double *r, double *z)
    {
        std::fill(z, z + levels_.front().size(), 0.0);
        cycle(0, r, z);
    }

    void cycle(std::size_t l, const double *b, double *x)
    {
        Level &level = levels_[l];
        if (l + 1 == levels_.size()) {
            if (level.direct) {
                const Eigen::VectorXd solved =
                    level.direct->solve(Eigen::Map<const Eigen::VectorXd>(b, static_cast<Eigen::Index>(level.size())));
                std::copy(solved.data(), solved.data() + solved.size(), x);
            } else {
                for (int k = 0; k < 8; k++) {
                    smooth(l, b, x, true);
                    smooth(l, b, x, false);
                }
            }
            return;
        }
        double *r = l == 0 ? fine_residual_.data() : level.r.data();
        for (int k = 0; k < sweeps; k++) {
            smooth(l, b, x, true);
            if (l == 0)
                poll();
        }
        residual(l, b, x, r);
        Level &coarse = levels_[l + 1];
        restrict_to(level, r, coarse);
        std::fill(coarse.x.begin(), coarse.x.end(), 0.0);
        for (int k = 0; k < coarse_visits; k++)
            cycle(l + 1, coarse.b.data(), coarse.x.data());
        prolong_into(level, coarse, x);
        for (int k = 0; k < sweeps; k++) {
            smooth(l, b, x, false);
            if (l == 0)
                poll();
        }
    }

    // --- the iterations ---

    double dot(const std::vector<double> &a, const std::vector<double> &b)
    {
        return team_.sum_blocks(a.size(), [&](std::size_t first, std::size_t last) {
            double s = 0.0;
            for (std::size_t k = first; k < last; k++)
                s += a[k] * b[k];
            return s;
        });
    }

    // The largest |r| of an equation over its largest weight.
    double largest(const std::vector<double> &r)
    {
        const Level &fine = levels_.front();
        return team_.largest(r.size(), [&](std::size_t first, std::size_t last) {
            double worst = 0.0;
            for (std::size_t k = first; k < last; k++) {
                const double e = std::fabs(r[k]) / scale_of(points_, fine.centre[k]);
                worst = std::isnan(e) || std::isnan(worst) ? NAN : std::max(worst, e);
            }
            return worst;
        });
    }

    double true_residual(const std::vector<double> &x, std::vector<double> &r)
    {
        residual(0, rhs_.data(), x.data(), r.data());
        return largest(r);
    }

    // Whether to go on after a check of the true residual: not once it holds, nor when the last
    // checks brought it no closer.
    struct Progress {
        double best = INFINITY;
        int idle = 0;
        bool goes_on(double residual, double target)
        {
            if (!(residual > target) || residual > 1e6 * best)
                return false; // holds, broke down (NaN) or went astray
            if (residual < 0.5 * best) {
                best = residual;
                idle = 0;
            } else if (++idle >= 4) {
                return false;
            }
            return true;
        }
    };

    // The iterations a solve may take in all: a million-cell lake takes 50; a group that needs
    // more than this is left to a factorisation.
    static constexpr int most_iterations = 600;
    int iterations_left_ = most_iterations;
    static constexpr int check_every = 8;

    double conjugate_gradients(std::vector<double> &x, std::vector<double> &r, double target)
    {
        const std::size_t n = x.size();
        std::vector<double> z(n), p(n), q(n);
        Progress overall;
        double residual = true_residual(x, r);
        for (int restart = 0; iterations_left_ > 0 && overall.goes_on(residual, target); restart++) {
            Progress progress;
            precondition(r.data(), z.data());
            p = z;
            double rz = dot(r, z);
            for (int it = 1; iterations_left_-- > 0; it++) {
                poll();
                multiply(0, p.data(), q.data());
                const double alpha = rz / dot(p, q);
                team_.each(n, [&](std::size_t first, std::size_t last) {
                    for (std::size_t k = first; k < last; k++) {
                        x[k] += alpha * p[k];
                        r[k] -= alpha * q[k];
                    }
                });
                if (it % check_every == 0 && !(largest(r) > target))
                    break;
                precondition(r.data(), z.data());
                const double rz_next = dot(r, z);
                const double beta = rz_next / rz;
                rz = rz_next;
                team_.each(n, [&](std::size_t first, std::size_t last) {
                    for (std::size_t k = first; k < last; k++)
                        p[k] = z[k] + beta * p[k];
                });
                if (!std::isfinite(rz) || rz == 0.0 || (it % (8 * check_every) == 0 && !progress.goes_on(largest(r), target)))
                    break;
            }
            residual = true_residual(x, r);
        }
        return residual;
    }

    double bicgstab(std::vector<double> &x, std::vector<double> &r, double target)
    {
        const std::size_t n = x.size();
        std::vector<double> shadow(n), p(n), v(n), p_hat(n), s_hat(n), t(n);
        Progress overall;
        double residual = true_residual(x, r);
        for (int restart = 0; iterations_left_ > 0 && overall.goes_on(residual, target); restart++) {
            Progress progress;
            shadow = r;
            std::fill(p.begin(), p.end(), 0.0);
            std::fill(v.begin(), v.end(), 0.0);
            double rho = 1.0, alpha = 1.0, omega = 1.0;
            for (int it = 1; iterations_left_-- > 0; it++) {
                poll();
                const double rho_next = dot(shadow, r);
                if (!std::isfinite(rho_next) || rho_next == 0.0)
                    break;
                const double beta = rho_next / rho * (alpha / omega);
                rho = rho_next;
                team_.each(n, [&](std::size_t first, std::size_t last) {
                    for (std::size_t k = first; k < last; k++)
                        p[k] = r[k] + beta * (p[k] - omega * v[k]);
                });
                precondition(p.data(), p_hat.data());
                multiply(0, p_hat.data(), v.data());
                alpha = rho / dot(shadow, v);
                team_.each(n, [&](std::size_t first, std::size_t last) {
                    for (std::size_t k = first; k < last; k++)
                        r[k] -= alpha * v[k];
                });
                precondition(r.data(), s_hat.data());
                multiply(0, s_hat.data(), t.data());
                const double tt = dot(t, t);
                omega = tt > 0.0 ? dot(t, r) / tt : 0.0;
                team_.each(n, [&](std::size_t first, std::size_t last) {
                    for (std::size_t k = first; k < last; k++) {
                        x[k] += alpha * p_hat[k] + omega * s_hat[k];
                        r[k] -= omega * t[k];
                    }
                });
                if (!std::isfinite(omega) || omega == 0.0)
                    break;
                if (it % check_every == 0) {
                    const double e = largest(r);
                    if (!(e > target) || (it % (8 * check_every) == 0 && !progress.goes_on(e, target)))
                        break;
                }
            }
            residual = true_residual(x, r);
        }
        return residual;
    }

    // Asks whether to stop: at every iteration and every sweep of the finest lattice, a few
    // hundredths of a second apart at most.
    void poll()
    {
        if (stop_ && stop_())
            throw SolveStopped("the solve was stopped");
    }

    std::span<const StencilPoint> stencil_;
    std::size_t points_;
    int reach_;          // of a coarser lattice's equations
    std::size_t width_;  // 2 reach + 1
    bool symmetric_;
    Team team_;
    const StopCheck &stop_;
    std::vector<Level> levels_;
    std::vector<std::int32_t> order_; // the equation of each cell of the finest lattice
    double magnitude_;
    std::vector<double> rhs_, fine_residual_;
};

} // namespace

std::uint64_t lattice_solve_bytes(std::uint64_t cells, std::size_t points)
{
    // The finest lattice (neighbours, centre, order, right-hand side, links to the coarser, a
    // residual); the coarser ones, a third as many cells in all (a square of weights and their
    // neighbours, links, three vectors); BiCGSTAB's eight vectors and the values handed back; and
    // a quarter more for what the allocator cannot give back between them.
    const std::uint64_t width = points == 4 ? 3 : 5;
    const std::uint64_t finest = 4 * points + 8 + 4 + 8 + 16 + 1 + 8;
    const std::uint64_t coarser = (width * width * 8 + 16 + 1 + 36 + 24 + 2) / 3;
    const std::uint64_t iterations = 8 * 8 + 8;
    return cells * (finest + coarser + iterations) / 4 * 5;
}

double solve_on_lattice(LatticeEquations &&equations, std::vector<double> &x, double target, unsigned workers,
                        const StopCheck &stop)
{
    Hierarchy hierarchy(std::move(equations), workers, stop);
    return hierarchy.solve(x, target);
}

} // namespace karven::solving
