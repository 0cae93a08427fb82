#include "pit_filling.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "parallel.h"
#include "position_set.h"
#include "visiting_order.h"

namespace karven {
namespace {

// The pits that can change in a pass are those with a valid neighbour at their turn. They are
// kept in sets of visiting positions, so a pass after the first costs time in proportion to them
// alone. Valid cells never change again; a pit that turns valid
// wakes its pit neighbours, in this pass when their turn is still to come, else in the next one;
// a pit whose mean rounds to the pit level or below stays a pit and is taken again next pass.
class Filler {
public:
    Filler(Grid<double> &grid, double pit_level, double input_min, unsigned workers)
        : workers_(std::max(1u, workers)), rows_(grid.row_pointers()), nb_lig_(grid.rows()), nb_col_(grid.cols()),
          interior_cols_(nb_col_ - 2), interior_rows_(nb_lig_ - 2), order_(nb_lig_, nb_col_),
          interior_start_(order_.interior_start()),
          pit_level_(pit_level), input_min_(input_min), now_(static_cast<std::uint64_t>(grid.cells())),
          next_(static_cast<std::uint64_t>(grid.cells()))
    {
    }

    FillResult run(std::int64_t count_at_min, const PassReport &report)
    {
        FillResult result;
        count_ = count_at_min;
        for (;;) {
            const std::int64_t before = count_;
            if (result.passes == 0)
                first_pass();
            else
                one_pass();
            result.passes++;
            if (report)
                report(result.passes, count_);
            if (count_ == 0) {
                result.outcome = FillOutcome::complete;
                break;
            }
            if (count_ == before) {
                result.outcome = FillOutcome::lack_of_data;
                break;
            }
        }
        result.stores = tally_.stores;
        result.filled = tally_.filled;
        result.pits_left = tally_.pits - tally_.filled;
        result.count_at_min = count_;
        return result;
    }

private:
    // What visits did, kept apart by each thread of the first pass, a cache line each.
    struct alignas(64) Tally {
        std::int64_t stores = 0;       // new values stored
        std::int64_t pits = 0;         // pits met in the first pass: every pit of the grid
        std::int64_t filled = 0;       // pits that turned valid
        std::int64_t count_change = 0; // change in the count at the input minimum

        void add(const Tally &other)
        {
            stores += other.stores;
            pits += other.pits;
            filled += other.filled;
            count_change += other.count_change;
        }
    };

    // A valid neighbour lies above the pit level; a NaN is neither it nor a pit, and never changes.
    bool is_valid(double v) const { return above_pit_level(v, pit_level_); }
    bool is_pit(double v) const { return karven::is_pit(v, pit_level_); }

    // A pit whose turn in this pass is past waits for the next one. The first pass visits every
    // cell anyway: only the pits already passed need to be remembered, and as its rows run on
    // several threads, they are set in the next pass's set without its summary.
    template <bool first>
    void wake(std::uint64_t q, std::uint64_t p)
    {
        if (q < p)
            wait_for_next_pass<first>(q);
        else if (!first)
            now_.insert(q);
    }

    template <bool first>
    void wait_for_next_pass(std::uint64_t q)
    {
        if (first)
            next_.insert_shared(q);
        else
            next_.insert(q);
    }

    template <bool first>
    void wake_neighbours(int i, int j, std::uint64_t p)
    {
        if (i >= 2 && i <= nb_lig_ - 3 && j >= 2 && j <= nb_col_ - 3) {
            // Every neighbour is interior too: its position is a fixed step from p.
            const auto e = static_cast<std::uint64_t>(interior_cols_);
            const double *above = rows_[i - 1], *row = rows_[i], *below = rows_[i + 1];
            if (is_pit(above[j - 1])) wait_for_next_pass<first>(p - e - 1);
            if (is_pit(above[j])) wait_for_next_pass<first>(p - e);
            if (is_pit(above[j + 1])) wait_for_next_pass<first>(p - e + 1);
            if (is_pit(row[j - 1])) wait_for_next_pass<first>(p - 1);
            if (!first) {
                if (is_pit(row[j + 1])) now_.insert(p + 1);
                if (is_pit(below[j - 1])) now_.insert(p + e - 1);
                if (is_pit(below[j])) now_.insert(p + e);
                if (is_pit(below[j + 1])) now_.insert(p + e + 1);
            }
            return;
        }
        for (int ni = std::max(0, i - 1); ni <= std::min(nb_lig_ - 1, i + 1); ni++)
            for (int nj = std::max(0, j - 1); nj <= std::min(nb_col_ - 1, j + 1); nj++)
                if ((ni != i || nj != j) && is_pit(rows_[ni][nj]))
                    wake<first>(order_.rank(ni, nj), p);
    }

    // The rule for one pit (i, j) at position p: the mean of its valid neighbours, stored at once.
    template <bool first>
    void visit(int i, int j, std::uint64_t p, Tally &tally)
    {
        double dtot = 0.0; // the sum of the valid neighbours
        int ico = 0;       // how many there are
        const auto add = [&](double v) {
            if (is_valid(v)) {
                ico++;
                dtot += v;
            }
        };
        if (p >= interior_start_) {
            const double *above = rows_[i - 1], *row = rows_[i], *below = rows_[i + 1];
            add(above[j - 1]);
            add(above[j]);
            add(above[j + 1]);
            add(row[j - 1]);
            add(row[j + 1]);
            add(below[j - 1]);
            add(below[j]);
            add(below[j + 1]);
        } else {
            for (const Offset &n : neighbours_of(order_.kind(i, j)))
                add(rows_[i + n.di][j + n.dj]);
        }
        if (ico == 0)
            return;
        double &cell = rows_[i][j];
        const double dval = dtot / ico; // their mean, the pit's new value
        tally.count_change += (dval == input_min_) - (cell == input_min_);
        cell = dval;
        tally.stores++;
        if (is_pit(dval)) {
            wait_for_next_pass<first>(p); // the mean rounded to the pit level or below: visited again
        } else {
            tally.filled++;
            wake_neighbours<first>(i, j, p);
        }
    }

    // How far a band of the first pass has gone along its last row: the last column visited, and
    // whether the band below sleeps until it goes further. (The standard library's own waiting
    // on an atomic missed a wake-up now and then here, and a run hung; a condition variable
    // does not.)
    struct alignas(64) BandProgress {
        std::atomic<int> column{0};
        std::atomic<bool> awaited{false};
        std::mutex lock;
        std::condition_variable moved;

        // Both sequentially consistent: either the band below sees the new column before it
        // sleeps, or this sees that it is about to sleep and, once it sleeps, wakes it.
        void advance(int to)
        {
            column.store(to);
            if (awaited.load()) {
                { const std::lock_guard<std::mutex> held(lock); } // until it has tested and sleeps
                moved.notify_one();
            }
        }

        // The column, once it is no longer `seen`; the caller sleeps meanwhile.
        int wait_past(int seen)
        {
            std::unique_lock<std::mutex> held(lock);
            awaited.store(true);
            moved.wait(held, [&] { return column.load() != seen; });
            awaited.store(false);
            return column.load(std::memory_order_acquire);
        }
    };

    // The first pass visits every cell in turn: the border, then the interior rows. A visit reads
    // the row above as this pass left it and the row below as the pass before left it, so a row
    // may run as far as the row above has gone, less one column, and the result is still the
    // order's, exactly. The interior is cut into bands of rows, taken in turn by the threads of
    // every core, each band a little behind the one above; its way through the grid finds the pits
    // that later passes have to look at again.
    void first_pass()
    {
        std::uint64_t p = 0;
        const auto step = [&](int i, int j) {
            if (is_pit(rows_[i][j])) {
                tally_.pits++;
                visit<true>(i, j, p, tally_);
            }
            p++;
        };
        step(0, 0);
        step(0, nb_col_ - 1);
        step(nb_lig_ - 1, 0);
        step(nb_lig_ - 1, nb_col_ - 1);
        for (int j = 1; j <= nb_col_ - 2; j++)
            step(0, j);
        for (int j = 1; j <= nb_col_ - 2; j++)
            step(nb_lig_ - 1, j);
        for (int i = 1; i <= nb_lig_ - 2; i++)
            step(i, 0);
        for (int i = 1; i <= nb_lig_ - 2; i++)
            step(i, nb_col_ - 1);

        const int bands = (interior_rows_ + band_rows - 1) / band_rows;
        const std::int64_t interior = static_cast<std::int64_t>(interior_rows_) * interior_cols_;
        const unsigned workers = interior >= parallel_scan_cells ? std::min<unsigned>(workers_, static_cast<unsigned>(bands)) : 1;
        std::vector<BandProgress> progress(static_cast<std::size_t>(bands));
        std::atomic<int> next_band{0};
        std::vector<Tally> tallies(workers);
        // Bands are taken as threads come free, so a band only ever waits for one taken before it.
        run_in_parallel(workers, [&](unsigned k) {
            for (int b = next_band.fetch_add(1); b < bands; b = next_band.fetch_add(1))
                first_pass_band(b, b == 0 ? nullptr : &progress[static_cast<std::size_t>(b - 1)],
                                progress[static_cast<std::size_t>(b)], tallies[k]);
        });
        for (const Tally &t : tallies)
            tally_.add(t);
        count_ += tally_.count_change;
        tally_.count_change = 0;
        next_.rebuild_summary();
    }

    // A band goes through its rows in tiles of columns slanted back by a column a row, so that
    // each row of a tile stops one column short of where the row above stopped, and the band's
    // rows stay in the cache of its thread. A tile begins once the band above has gone one column
    // past the tile's first row; `above_done` is null for the first band, below the border.
    // Only a pit reads its neighbours and only a pit changes, so a tile whose first row holds no
    // pit neither reads the band above nor changes what that band reads: it begins at once. A
    // band then waits only where pits meet the band above, and one held up by a busy core holds
    // up the bands below it there alone.
    static constexpr int band_rows = 16, tile_cols = 32;

    void first_pass_band(int band, BandProgress *above_done, BandProgress &done, Tally &tally)
    {
        const int first = 1 + band * band_rows, last = std::min(first + band_rows - 1, nb_lig_ - 2);
        const int skew = last - first; // the band's last row runs this many columns behind its first
        int above = above_done == nullptr ? interior_cols_ : 0;
        for (int c = 0; c * tile_cols - skew < interior_cols_; c++) {
            const int needed = std::min(interior_cols_, (c + 1) * tile_cols + 1);
            if (above < needed && holds_a_pit(first, c * tile_cols + 1, std::min(interior_cols_, (c + 1) * tile_cols)))
                above = wait_until(*above_done, above, needed);
            for (int r = 0; r <= skew; r++) {
                const int from = std::max(1, c * tile_cols - r + 1), to = std::min(interior_cols_, (c + 1) * tile_cols - r);
                if (from <= to)
                    first_pass_run(first + r, from, to, tally);
            }
            done.advance(std::clamp((c + 1) * tile_cols - skew, 0, interior_cols_));
        }
    }

    // Whether columns from .. to of row i hold a pit (none when from > to).
    bool holds_a_pit(int i, int from, int to) const
    {
        const double *row = rows_[i];
        bool found = false;
        for (int j = from; j <= to; j++)
            found |= is_pit(row[j]);
        return found;
    }

    // The column the band above has gone to, once it is at least `needed`.
    static int wait_until(BandProgress &above_done, int seen, int needed)
    {
        for (int spins = 0; seen < needed; spins++) {
            if (spins >= 64) {
                seen = above_done.wait_past(seen);
                continue;
            }
            if (spins > 0)
                pause();
            seen = above_done.column.load(std::memory_order_acquire);
        }
        return seen;
    }

    // Columns from .. to of interior row i, in turn.
    void first_pass_run(int i, int from, int to, Tally &tally)
    {
        const double *row = rows_[i];
        std::uint64_t p = interior_start_ + static_cast<std::uint64_t>(i - 1) * static_cast<std::uint64_t>(interior_cols_) +
                          static_cast<std::uint64_t>(from - 1);
        for (int j = from; j <= to; j++, p++)
            if (is_pit(row[j])) {
                tally.pits++;
                visit<true>(i, j, p, tally);
            }
    }

    // A short wait for the band above spins; a longer one sleeps until that band goes on, so that
    // a core with nothing to do is given back, to the other bands as to the user's other programs.
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Visits, in the visiting order, every pit that has a valid neighbour when its turn comes.
    void one_pass()
    {
        now_.swap(next_);
        // The interior row of the last visit, whose cells need no division to be found: the later
        // passes round a 3000 x 3000 grid in a void margin 700 cells wide take 0.069 s with it,
        // 0.072 s without (one thread, best of 9 runs).
        std::uint64_t row_start = 0, row_end = 0;
        int row = 0;
        for (std::uint64_t p = now_.take_next(0); p != PositionSet::none; p = now_.take_next(p + 1)) {
            int i = 0, j = 0;
            if (p >= row_start && p < row_end) {
                i = row;
                j = static_cast<int>(p - row_start) + 1;
            } else {
                const CellPosition cell = order_.cell(p);
                i = cell.row;
                j = cell.col;
                if (p >= interior_start_) {
                    row = i;
                    row_start = p - static_cast<std::uint64_t>(j - 1);
                    row_end = row_start + static_cast<std::uint64_t>(interior_cols_);
                }
            }
            visit<false>(i, j, p, tally_);
        }
        count_ += tally_.count_change;
        tally_.count_change = 0;
    }

    const unsigned workers_;
    double *const *rows_;
    const int nb_lig_, nb_col_;
    const int interior_cols_, interior_rows_; // the grid without its border
    const VisitingOrder order_;
    const std::uint64_t interior_start_;
    const double pit_level_, input_min_;
    PositionSet now_;  // waiting for their visit in this pass
    PositionSet next_; // to be visited in the next pass
    std::int64_t count_ = 0; // cells at the input minimum
    Tally tally_;
};

} // namespace

FillResult fill_pits(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min,
                     const PassReport &report, unsigned workers)
{
    Filler filler(grid, pit_level, input_min, workers);
    return filler.run(count_at_min, report);
}

} // namespace karven
