#include "lattice_solve.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "parallel.h"
#include "solve_control.h"

namespace karven::solving {
namespace {

// Each partial sum covers this many entries, whatever the threads: the sums, and so the values,
// do not depend on how many there are.
constexpr std::size_t sum_block = 4096;
// The coarsest lattice is solved directly once it is no larger than this.
constexpr std::size_t coarsest_cells = 600;
// Each coarser lattice is visited twice from the one above (a W-cycle): the bilinear interpolation
// is too coarse a guide to the biharmonic's fourth differences for one visit to keep up with the
// cells (measured, a million-cell lake takes 120 iterations with one visit, 40 with two).
constexpr int coarse_visits = 2;
// Gauss-Seidel sweeps before and after each coarser correction.
constexpr int sweeps = 1;

// The solve's threads, kept for the whole solve: a step on a coarse lattice is a few microseconds
// of work, less than starting threads would take, and the solve takes tens of thousands of steps.
// Between steps the other threads wait for the next, spinning a little, then asleep. A step's
// entries are cut into pieces that any thread takes as it comes free, so a thread the system did
// not give leaves its share to the others.
class Team {
public:
    explicit Team(unsigned workers) : workers_(std::max(1u, workers)) {}

    // Runs `body` on the caller's thread while the other threads take part in its steps.
    template <class Body>
    void lead(const Body &body)
    {
        if (workers_ == 1) {
            body();
            return;
        }
        run_in_parallel(workers_, [&](unsigned k) {
            if (k != 0) {
                serve();
                return;
            }
            struct Dismissal {
                Team &team;
                ~Dismissal() { team.dismiss(); }
            } dismissal{*this};
            leading_ = true;
            body();
        });
    }

    template <class Work>
    void each(std::size_t n, const Work &work)
    {
        if (!leading_ || n < 2 * least_piece) {
            work(std::size_t{0}, n);
            return;
        }
        const std::size_t piece = std::max(least_piece, n / (4 * static_cast<std::size_t>(workers_)) + 1);
        run_step((n + piece - 1) / piece, [&](std::size_t k) { work(k * piece, std::min(n, (k + 1) * piece)); });
    }

    // Runs work(0) ... work(count - 1), each on any thread.
    template <class Work>
    void for_each(std::size_t count, const Work &work)
    {
        if (!leading_ || count < 2) {
            for (std::size_t k = 0; k < count; k++)
                work(k);
            return;
        }
        run_step(count, work);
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
    // The fewest entries a thread takes at a time: fewer cost more to hand over than to work.
    static constexpr std::size_t least_piece = 256;
    // How long a thread waits spinning for the next step before it sleeps: the caller's own work
    // between steps (a coarsest solve, a check) takes less. Under the thread sanitizer, whose
    // every atomic load takes a lock of its own, threads spinning side by side hold up the one
    // with work: there they sleep at once.
#if defined(__SANITIZE_THREAD__)
    static constexpr int spins = 0;
#else
    static constexpr int spins = 2000;
#endif

    template <class Part>
    const std::vector<double> &partials(std::size_t n, const Part &part)
    {
        const std::size_t blocks = (n + sum_block - 1) / sum_block;
        partials_.resize(blocks);
        const auto block = [&](std::size_t b) { partials_[b] = part(b * sum_block, std::min(n, (b + 1) * sum_block)); };
        if (!leading_ || blocks < 2) {
            for (std::size_t b = 0; b < blocks; b++)
                block(b);
        } else {
            run_step(blocks, block);
        }
        return partials_;
    }

    // Runs piece(0) ... piece(pieces - 1) on the team and returns when all are done; the first
    // exception a piece throws is passed on then.
    template <class Piece>
    void run_step(std::size_t pieces, const Piece &piece)
    {
        work_ = [](const void *context, std::size_t k) { (*static_cast<const Piece *>(context))(k); };
        context_ = &piece;
        done_.store(0, std::memory_order_relaxed);
        step_++;
        claim_.store(step_ << 32 | pieces, std::memory_order_release);
        bell_.fetch_add(1, std::memory_order_release);
        bell_.notify_all();
        take_pieces();
        // A thread the system took off its core holds its piece until it is back: make room for it.
        for (int k = 0; done_.load(std::memory_order_acquire) != pieces; k++) {
            if (k < spins / 16)
                pause();
            else
                std::this_thread::yield();
        }
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    // Takes the pieces left of the step under way, one at a time. The claim holds the step's
    // number (above) and the pieces left (below): the step cannot change while one is held, so
    // what it is to do is read only once it is held.
    void take_pieces()
    {
        std::uint64_t claim = claim_.load(std::memory_order_acquire);
        while ((claim & 0xffffffffu) != 0) {
            if (!claim_.compare_exchange_weak(claim, claim - 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            try {
                work_(context_, static_cast<std::size_t>((claim & 0xffffffffu) - 1));
            } catch (...) {
                const std::lock_guard lock(failure_lock_);
                if (!failure_)
                    failure_ = std::current_exception();
            }
            done_.fetch_add(1, std::memory_order_release);
            claim = claim_.load(std::memory_order_acquire);
        }
    }

    void serve()
    {
        std::uint32_t heard = 0;
        for (;;) {
            std::uint32_t bell = bell_.load(std::memory_order_acquire);
            for (int k = 0; bell == heard && k < spins; k++) {
                pause();
                bell = bell_.load(std::memory_order_acquire);
            }
            if (bell == heard) {
                bell_.wait(heard, std::memory_order_acquire);
                continue;
            }
            heard = bell;
            if (dismissed_.load(std::memory_order_acquire))
                return;
            take_pieces();
        }
    }

    void dismiss()
    {
        leading_ = false;
        dismissed_.store(true, std::memory_order_release);
        bell_.fetch_add(1, std::memory_order_release);
        bell_.notify_all();
    }

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    unsigned workers_;
    bool leading_ = false; // the caller's thread only
    std::vector<double> partials_;
    std::uint64_t step_ = 0;
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<std::uint32_t> bell_{0};
    std::atomic<bool> dismissed_{false};
    void (*work_)(const void *, std::size_t) = nullptr;
    const void *context_ = nullptr;
    std::mutex failure_lock_;
    std::exception_ptr failure_;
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
//
// The cells of a colour come in runs whose neighbours are each one cell on from the last one's, in
// their colours (a row's cells of one colour and their neighbours, in the middle of a group): a run
// keeps only its first cell's neighbours, the terms of its equations, so that the equations take
// a few bytes a cell besides their weights.
struct Level {
    std::vector<std::size_t> run_start;  // the first cell of each run, then the cells' count
    std::vector<std::size_t> term_start; // the first term of each run, then the terms' count
    std::vector<std::uint8_t> term_point; // a term's stencil point, or place in the square of weights
    std::vector<std::int32_t> term_base;  // its neighbour of the run's first cell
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

// Gives a vector's memory back: an assignment of {} would keep it.
template <class T>
void release(std::vector<T> &v)
{
    std::vector<T>().swap(v);
}

// The weight of an interpolation from a coarser cell to one whose row and column are odd or not.
double interpolation_weight(std::uint8_t odd) { return (odd & 1 ? 0.5 : 1.0) * (odd & 2 ? 0.5 : 1.0); }

class Hierarchy {
public:
    Hierarchy(LatticeEquations &&equations, Team &team, const StopCheck &stop)
        : stencil_(equations.stencil), points_(equations.points()), reach_(points_ == 4 ? 1 : 2),
          width_(2 * reach_ + 1), symmetric_(equations.symmetric), team_(team), stop_(stop),
          magnitude_(equations.magnitude), start_(equations.start)
    {
        build(std::move(equations));
    }

    double solve(std::vector<double> &x_out, double target)
    {
        // A residual is told to a few units in the last place of the terms it sums.
        target = std::max(target, 64 * std::numeric_limits<double>::epsilon() * magnitude_);
        const std::size_t n = levels_.front().size();
        std::vector<double> x(n, start_), r(rhs_);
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
            team_.each(n, [&](std::size_t first, std::size_t last) {
                for (std::size_t k = first; k < last; k++) {
                    const auto p = static_cast<std::size_t>(colouring.position[k]);
                    order_[p] = static_cast<std::int32_t>(k);
                    fine.centre[p] = eq.centre[k];
                    rhs_[p] = eq.rhs[k];
                }
            });
            make_runs(fine, pts, [&](std::size_t p, std::size_t s) {
                const std::int32_t m = eq.neighbour[static_cast<std::size_t>(order_[p]) * pts + s];
                return m == no_unknown ? no_unknown : colouring.position[static_cast<std::size_t>(m)];
            });
            release(eq.rhs);
            release(eq.centre);
            release(eq.neighbour);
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
    }

    // The links between a lattice and the next coarser one.
    void link(Level &fine, const Places &fp, const std::vector<std::int32_t> &fpos, const Places &cp,
              const std::vector<std::int32_t> &cpos)
    {
        const std::size_t n = fp.row.size(), m = cp.row.size();
        fine.parent.assign(n * 4, no_unknown);
        fine.odd.assign(n, 0);
        team_.each(n, [&](std::size_t first, std::size_t last) { link_parents(fine, fp, fpos, cp, cpos, first, last); });
        fine.child.assign(m * 9, no_unknown);
        team_.each(m, [&](std::size_t first, std::size_t last) { link_children(fine, fp, fpos, cp, cpos, first, last); });
    }

    static void link_parents(Level &fine, const Places &fp, const std::vector<std::int32_t> &fpos, const Places &cp,
                             const std::vector<std::int32_t> &cpos, std::size_t first, std::size_t last)
    {
        for (std::size_t k = first; k < last; k++) {
            const std::int32_t i = fp.row[k], j = fp.col[k];
            const auto p = static_cast<std::size_t>(fpos[k]);
            fine.odd[p] = static_cast<std::uint8_t>((i & 1) | ((j & 1) << 1));
            for (int a = 0; a <= (i & 1); a++)
                for (int b = 0; b <= (j & 1); b++)
                    if (const std::int32_t c = cp.find(i / 2 + a, j / 2 + b); c != no_unknown)
                        fine.parent[p * 4 + static_cast<std::size_t>(2 * a + b)] = cpos[static_cast<std::size_t>(c)];
        }
    }

    static void link_children(Level &fine, const Places &fp, const std::vector<std::int32_t> &fpos, const Places &cp,
                              const std::vector<std::int32_t> &cpos, std::size_t first, std::size_t last)
    {
        for (std::size_t k = first; k < last; k++) {
            const auto p = static_cast<std::size_t>(cpos[k]);
            for (int a = -1; a <= 1; a++)
                for (int b = -1; b <= 1; b++)
                    if (const std::int32_t f = fp.find(2 * cp.row[k] + a, 2 * cp.col[k] + b); f != no_unknown)
                        fine.child[p * 9 + static_cast<std::size_t>(3 * (a + 1) + b + 1)] = fpos[static_cast<std::size_t>(f)];
        }
    }

    // Calls visit(column, weight) for each weight of row p of lattice l, in a fixed order: the
    // finest lattice's centre first, then each neighbour's in the order of the points.
    template <class Visit>
    void row_of(std::size_t l, std::size_t p, const Visit &visit) const
    {
        const Level &level = levels_[l];
        const std::size_t r = run_of(level, p), on = p - level.run_start[r];
        if (l == 0)
            visit(static_cast<std::int32_t>(p), level.centre[p]);
        const std::size_t w = width_ * width_;
        for (std::size_t t = level.term_start[r]; t < level.term_start[r + 1]; t++) {
            const auto m = static_cast<std::int32_t>(static_cast<std::size_t>(level.term_base[t]) + on);
            visit(m, l == 0 ? stencil_[level.term_point[t]].weight
                            : static_cast<double>(level.weight[p * w + level.term_point[t]]));
        }
    }

    // The run that cell p lies in.
    static std::size_t run_of(const Level &level, std::size_t p)
    {
        const auto after = std::upper_bound(level.run_start.begin(), level.run_start.end(), p);
        return static_cast<std::size_t>(after - level.run_start.begin()) - 1;
    }

    // The coarser lattice's equations: P^T A P, with P the bilinear interpolation.
    void restrict_equations(const Level &fine, const Places &coarse, const std::vector<std::int32_t> &cpos, Level &next)
    {
        const std::size_t l = levels_.size() - 2;
        const std::size_t m = coarse.row.size(), w = width_ * width_;
        std::vector<std::int32_t> row(m), col(m);
        next.weight.assign(m * w, 0.0f);
        team_.each(m, [&](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; k++) {
                const auto p = static_cast<std::size_t>(cpos[k]);
                row[p] = coarse.row[k];
                col[p] = coarse.col[k];
            }
        });
        make_runs(next, w, [&](std::size_t p, std::size_t t) {
            const int a = static_cast<int>(t / width_) - reach_, b = static_cast<int>(t % width_) - reach_;
            const std::int32_t c = coarse.find(row[p] + a, col[p] + b);
            return c == no_unknown ? no_unknown : cpos[static_cast<std::size_t>(c)];
        });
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

    // Calls each(p, sum) for the cells p of [first, last) of lattice l in their order, with sum
    // their equation's A x: its terms added in the order of the stencil's points or of the square
    // of weights, whatever runs the cells lie in.
    template <class Each>
    void products(std::size_t l, const double *x, std::size_t first, std::size_t last, const Each &each) const
    {
        const Level &level = levels_[l];
        const std::size_t w = width_ * width_;
        const auto after = std::upper_bound(level.run_start.begin(), level.run_start.end(), first);
        for (auto r = static_cast<std::size_t>(after - level.run_start.begin()) - 1; first < last; r++) {
            const std::size_t begin = level.run_start[r], end = std::min(last, level.run_start[r + 1]);
            const std::size_t t0 = level.term_start[r], t1 = level.term_start[r + 1];
            const std::uint8_t *point = level.term_point.data();
            const std::int32_t *base = level.term_base.data();
            for (std::size_t p = first; p < end; p++) {
                const std::size_t on = p - begin;
                double sum;
                if (l == 0) {
                    sum = level.centre[p] * x[p];
                    for (std::size_t t = t0; t < t1; t++)
                        sum += stencil_[point[t]].weight * x[static_cast<std::size_t>(base[t]) + on];
                } else {
                    const float *weight = &level.weight[p * w];
                    sum = 0.0;
                    for (std::size_t t = t0; t < t1; t++)
                        sum += static_cast<double>(weight[point[t]]) * x[static_cast<std::size_t>(base[t]) + on];
                }
                each(p, sum);
            }
            first = end;
        }
    }

    // The runs of a lattice's cells and their terms from neighbour(p, t), the neighbour of cell p
    // at point t or no_unknown, the cells cut in pieces of a fixed size, each piece's runs found on
    // a thread of its own.
    template <class Neighbour>
    void make_runs(Level &level, std::size_t w, const Neighbour &neighbour)
    {
        constexpr std::size_t piece = 1 << 16;
        const std::size_t n = level.size(), pieces = (n + piece - 1) / piece;
        struct Runs {
            std::vector<std::size_t> start, term_start;
            std::vector<std::uint8_t> point;
            std::vector<std::int32_t> base;
        };
        std::vector<Runs> found(pieces);
        team_.for_each(pieces, [&](std::size_t k) {
            Runs &runs = found[k];
            std::vector<std::int32_t> first(w);
            const std::size_t end = std::min(n, (k + 1) * piece);
            for (std::size_t p = k * piece; p < end;) {
                runs.start.push_back(p);
                runs.term_start.push_back(runs.point.size());
                for (std::size_t t = 0; t < w; t++)
                    if ((first[t] = neighbour(p, t)) != no_unknown) {
                        runs.point.push_back(static_cast<std::uint8_t>(t));
                        runs.base.push_back(first[t]);
                    }
                const auto follows = [&](std::size_t q) {
                    const auto on = static_cast<std::int64_t>(q - p);
                    for (std::size_t t = 0; t < w; t++) {
                        const std::int32_t m = neighbour(q, t);
                        if (first[t] == no_unknown ? m != no_unknown : std::int64_t{m} != first[t] + on)
                            return false;
                    }
                    return true;
                };
                std::size_t q = p + 1;
                while (q < end && follows(q))
                    q++;
                p = q;
            }
        });
        for (const Runs &runs : found) {
            const std::size_t terms = level.term_point.size();
            level.run_start.insert(level.run_start.end(), runs.start.begin(), runs.start.end());
            for (const std::size_t t : runs.term_start)
                level.term_start.push_back(terms + t);
            level.term_point.insert(level.term_point.end(), runs.point.begin(), runs.point.end());
            level.term_base.insert(level.term_base.end(), runs.base.begin(), runs.base.end());
        }
        level.run_start.push_back(n);
        level.term_start.push_back(level.term_point.size());
    }

    // out = A x.
    void multiply(std::size_t l, const double *x, double *out)
    {
        team_.each(levels_[l].size(), [&](std::size_t first, std::size_t last) {
            products(l, x, first, last, [&](std::size_t p, double sum) { out[p] = sum; });
        });
    }

    // out = b - A x.
    void residual(std::size_t l, const double *b, const double *x, double *out)
    {
        team_.each(levels_[l].size(), [&](std::size_t first, std::size_t last) {
            products(l, x, first, last, [&](std::size_t p, double sum) { out[p] = b[p] - sum; });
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
            products(l, x, first + from, first + to, [&](std::size_t p, double sum) {
                const double c = l == 0 ? level.centre[p] : static_cast<double>(level.weight[p * w + middle]);
                if (std::fabs(c) >= (l == 0 ? 1.0 : 1e-3))
                    x[p] += (b[p] - sum) / c;
            });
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

    void clear(double *x, std::size_t n)
    {
        team_.each(n, [&](std::size_t first, std::size_t last) { std::fill(x + first, x + last, 0.0); });
    }

    // z = M r: one W-cycle from zero. `scratch`, as long as r, takes the finest lattice's residual.
    void precondition(const double *r, double *z, double *scratch)
    {
        clear(z, levels_.front().size());
        cycle(0, r, z, scratch);
    }

    void cycle(std::size_t l, const double *b, double *x, double *scratch = nullptr)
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
        double *r = l == 0 ? scratch : level.r.data();
        for (int k = 0; k < sweeps; k++) {
            smooth(l, b, x, true);
            if (l == 0)
                poll();
        }
        residual(l, b, x, r);
        Level &coarse = levels_[l + 1];
        restrict_to(level, r, coarse);
        clear(coarse.x.data(), coarse.size());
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
                const double e = std::fabs(r[k]) / equation_scale(points_, fine.centre[k]);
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
            precondition(r.data(), z.data(), q.data());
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
                precondition(r.data(), z.data(), q.data()); // q is taken again by the next product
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
                precondition(p.data(), p_hat.data(), v.data()); // v and t are the products' next
                multiply(0, p_hat.data(), v.data());
                alpha = rho / dot(shadow, v);
                team_.each(n, [&](std::size_t first, std::size_t last) {
                    for (std::size_t k = first; k < last; k++)
                        r[k] -= alpha * v[k];
                });
                precondition(r.data(), s_hat.data(), t.data());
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
    Team &team_;
    const StopCheck &stop_;
    std::vector<Level> levels_;
    std::vector<std::int32_t> order_; // the equation of each cell of the finest lattice
    double magnitude_;
    double start_;
    std::vector<double> rhs_;
};

} // namespace

std::uint64_t lattice_solve_bytes(std::uint64_t cells, std::size_t points)
{
    // The finest lattice (centre, order, right-hand side, links to the coarser, a residual, the
    // cells' places; its runs take a few bytes a row); the coarser ones, a third as many cells in
    // all (a square of weights, links, three vectors); BiCGSTAB's eight vectors and the values
    // handed back; and a quarter more for what the allocator cannot give back between them. The
    // equations as they come (their neighbours) are given back before the coarser lattices are made.
    const std::uint64_t width = points == 4 ? 3 : 5;
    const std::uint64_t finest = 8 + 4 + 8 + 16 + 1 + 8 + 8;
    const std::uint64_t coarser = (width * width * 4 + 24 + 16 + 1 + 36) / 3;
    const std::uint64_t iterations = 8 * 8 + 8;
    return cells * (finest + coarser + iterations) / 4 * 5;
}

double solve_on_lattice(LatticeEquations &&equations, std::vector<double> &x, double target, unsigned workers,
                        const StopCheck &stop)
{
    Team team(workers);
    double residual = NAN;
    team.lead([&] {
        Hierarchy hierarchy(std::move(equations), team, stop);
        residual = hierarchy.solve(x, target);
    });
    return residual;
}

} // namespace karven::solving
