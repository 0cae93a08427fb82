#include "pit_filling.h"

#include <algorithm>

#include "parallel.h"
#include "position_set.h"

namespace karven {
namespace {

struct Offset {
    int di;
    int dj;
};

// The neighbours of each kind of cell, in the order in which they are tested and summed: the
// order of the additions decides the rounding of the mean.
enum CellKind { top_left, top_right, bottom_left, bottom_right, top, bottom, left, right, interior };

constexpr Offset neighbour_order[9][8] = {
    {{0, 1}, {1, 0}, {1, 1}},
    {{0, -1}, {1, -1}, {1, 0}},
    {{-1, 0}, {-1, 1}, {0, 1}},
    {{0, -1}, {-1, -1}, {-1, 0}},
    {{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 1}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}},
    {{-1, 1}, {0, 1}, {1, 1}, {-1, 0}, {1, 0}},
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}},
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}},
};
constexpr int neighbour_count[9] = {3, 3, 3, 3, 5, 5, 5, 5, 8};

// The pits that can change in a pass are those with a valid neighbour at their turn. They are
// kept in sets of visiting positions (before the first pass: every pit), so a pass costs time in
// proportion to them alone. Valid cells never change again; a pit that turns valid
// wakes its pit neighbours, in this pass when their turn is still to come, else in the next one;
// a pit whose mean rounds to the pit level or below stays a pit and is taken again next pass.
class Filler {
public:
    Filler(Grid<double> &grid, double pit_level, double input_min)
        : rows_(grid.row_pointers()), nb_lig_(grid.rows()), nb_col_(grid.cols()), edge_(nb_col_ - 2),
          side_(nb_lig_ - 2), interior_start_(4 + 2 * static_cast<std::uint64_t>(edge_) + 2 * static_cast<std::uint64_t>(side_)),
          pit_level_(pit_level), input_min_(input_min), now_(static_cast<std::uint64_t>(grid.cells())),
          next_(static_cast<std::uint64_t>(grid.cells()))
    {
    }

    FillResult run(std::int64_t count_at_min, const PassReport &report)
    {
        FillResult result;
        count_ = count_at_min;
        // Many pits at the minimum: the first pass streams through the grid, visiting every pit in
        // turn; few: they are found on every core and visited alone. The result is the same.
        const bool dense = count_at_min * 20 > static_cast<std::int64_t>(nb_lig_) * nb_col_;
        for (;;) {
            const std::int64_t before = count_;
            if (result.passes == 0 && dense) {
                sweep();
            } else {
                if (result.passes == 0)
                    find_pits();
                one_pass();
            }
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
        result.stores = stores_;
        result.filled = filled_;
        result.pits_left = pits_ - filled_;
        result.count_at_min = count_;
        return result;
    }

private:
    // A valid neighbour lies above the pit level; a pit is taken at or below it. Every number is
    // one or the other; a NaN is neither, and is never changed.
    bool is_valid(double v) const { return v > pit_level_; }
    bool is_pit(double v) const { return v <= pit_level_; }

    CellKind kind(int i, int j) const
    {
        const bool first_col = j == 0, last_col = j == nb_col_ - 1;
        if (i == 0)
            return first_col ? top_left : last_col ? top_right : top;
        if (i == nb_lig_ - 1)
            return first_col ? bottom_left : last_col ? bottom_right : bottom;
        return first_col ? left : last_col ? right : interior;
    }

    // Rank of a cell in the visiting order: the corners, the top row, the bottom row, the left
    // column, the right column, then the interior row by row.
    std::uint64_t position(int i, int j) const
    {
        const auto e = static_cast<std::uint64_t>(edge_), s = static_cast<std::uint64_t>(side_);
        const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
        switch (kind(i, j)) {
        case top_left: return 0;
        case top_right: return 1;
        case bottom_left: return 2;
        case bottom_right: return 3;
        case top: return 4 + (uj - 1);
        case bottom: return 4 + e + (uj - 1);
        case left: return 4 + 2 * e + (ui - 1);
        case right: return 4 + 2 * e + s + (ui - 1);
        case interior: break;
        }
        return interior_start_ + (ui - 1) * e + (uj - 1);
    }

    void cell_at(std::uint64_t p, int &i, int &j) const
    {
        const auto e = static_cast<std::uint64_t>(edge_), s = static_cast<std::uint64_t>(side_);
        if (p >= interior_start_) {
            p -= interior_start_;
            i = static_cast<int>(p / e) + 1;
            j = static_cast<int>(p % e) + 1;
        } else if (p < 4) {
            i = p < 2 ? 0 : nb_lig_ - 1;
            j = p % 2 == 0 ? 0 : nb_col_ - 1;
        } else if (p - 4 < 2 * e) {
            p -= 4;
            i = p < e ? 0 : nb_lig_ - 1;
            j = static_cast<int>(p % e) + 1;
        } else {
            p -= 4 + 2 * e;
            i = static_cast<int>(p % s) + 1;
            j = p < s ? 0 : nb_col_ - 1;
        }
    }

    // A pit whose turn in this pass is past waits for the next one. A sweep visits every cell
    // anyway: only the pits already passed need to be remembered.
    template <bool sweeping>
    void wake(std::uint64_t q, std::uint64_t p)
    {
        if (q < p)
            next_.insert(q);
        else if (!sweeping)
            now_.insert(q);
    }

    template <bool sweeping>
    void wake_neighbours(int i, int j, std::uint64_t p)
    {
        if (i >= 2 && i <= nb_lig_ - 3 && j >= 2 && j <= nb_col_ - 3) {
            // Every neighbour is interior too: its position is a fixed step from p.
            const auto e = static_cast<std::uint64_t>(edge_);
            const double *above = rows_[i - 1], *row = rows_[i], *below = rows_[i + 1];
            if (is_pit(above[j - 1])) next_.insert(p - e - 1);
            if (is_pit(above[j])) next_.insert(p - e);
            if (is_pit(above[j + 1])) next_.insert(p - e + 1);
            if (is_pit(row[j - 1])) next_.insert(p - 1);
            if (!sweeping) {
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
                    wake<sweeping>(position(ni, nj), p);
    }

    // The rule for one pit (i, j) at position p: the mean of its valid neighbours, stored at once.
    template <bool sweeping>
    void visit(int i, int j, std::uint64_t p)
    {
        double dtot = 0.0;
        int ico = 0;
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
            const CellKind k = kind(i, j);
            for (int n = 0; n < neighbour_count[k]; n++)
                add(rows_[i + neighbour_order[k][n].di][j + neighbour_order[k][n].dj]);
        }
        if (ico == 0)
            return;
        double &cell = rows_[i][j];
        const double dval = dtot / ico;
        count_ += (dval == input_min_) - (cell == input_min_);
        cell = dval;
        stores_++;
        if (is_pit(dval)) {
            next_.insert(p); // the mean rounded to the pit level or below: visited again
        } else {
            filled_++;
            wake_neighbours<sweeping>(i, j, p);
        }
    }

    // The first pass as the plain loop makes it: every cell, in order, fetching the row below
    // ahead; it finds on its way the pits that later passes have to look at again.
    void sweep()
    {
        std::uint64_t p = 0;
        const auto step = [&](int i, int j) {
            if (is_pit(rows_[i][j])) {
                pits_++;
                visit<true>(i, j, p);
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
        for (int i = 1; i <= nb_lig_ - 2; i++) {
            const double *row = rows_[i], *below = rows_[i + 1];
            for (int j = 1; j <= nb_col_ - 2; j++, p++) {
                if (j % 8 == 1)
                    __builtin_prefetch(below + std::min(j + 32, nb_col_ - 1));
                if (is_pit(row[j])) {
                    pits_++;
                    visit<true>(i, j, p);
                }
            }
        }
    }

    // What one worker of find_pits did.
    struct ScanShare {
        std::int64_t pits = 0, stores = 0, filled = 0, count_change = 0;
        std::vector<std::uint64_t> again; // filled onto the pit level: visited next pass
    };

    // An interior pit whose eight neighbours are all valid takes their mean, whenever it is
    // visited: none of them is a pit, so none changes, and no pit has it for a neighbour. Such
    // pits are filled where they are found; the others wait for their turn in the first pass.
    void fill_isolated(int i, int j, std::uint64_t p, ScanShare &share)
    {
        const double *above = rows_[i - 1], *row = rows_[i], *below = rows_[i + 1];
        // The sum in the order of visit().
        double dtot = 0.0;
        dtot += above[j - 1];
        dtot += above[j];
        dtot += above[j + 1];
        dtot += row[j - 1];
        dtot += row[j + 1];
        dtot += below[j - 1];
        dtot += below[j];
        dtot += below[j + 1];
        const double dval = dtot / 8;
        double &cell = rows_[i][j];
        share.count_change += (dval == input_min_) - (cell == input_min_);
        cell = dval;
        share.stores++;
        if (is_pit(dval))
            share.again.push_back(p);
        else
            share.filled++;
    }

    int valid_neighbours(int i, int j) const
    {
        const double *above = rows_[i - 1], *row = rows_[i], *below = rows_[i + 1];
        return is_valid(above[j - 1]) + is_valid(above[j]) + is_valid(above[j + 1]) + is_valid(row[j - 1]) +
               is_valid(row[j + 1]) + is_valid(below[j - 1]) + is_valid(below[j]) + is_valid(below[j + 1]);
    }

    // Before the first pass every pit may change. They are found on every core, each worker on
    // whole words of positions of its own; the first pass then visits those that wait, in order.
    // Valid cells never change, so this is the pass that visits every cell. An interior pit with no
    // valid neighbour need not wait: should a neighbour turn valid before its turn, that neighbour
    // wakes it, as in every later pass, and otherwise its visit would change nothing.
    void find_pits()
    {
        std::vector<std::uint64_t> &words = next_.words();
        const std::uint64_t total = static_cast<std::uint64_t>(nb_lig_) * static_cast<std::uint64_t>(nb_col_);
        // The border, a few cells, in its visiting order.
        for (std::uint64_t p = 0; p < interior_start_; p++) {
            int i = 0, j = 0;
            cell_at(p, i, j);
            if (is_pit(rows_[i][j])) {
                words[p >> 6] |= std::uint64_t{1} << (p & 63);
                pits_++;
            }
        }
        // The interior, row by row.
        const std::uint64_t first_word = interior_start_ >> 6, last_word = (total + 63) >> 6;
        const std::int64_t interior = static_cast<std::int64_t>(total - interior_start_);
        const unsigned workers = interior >= parallel_scan_cells ? worker_count() : 1;
        std::vector<ScanShare> shares(workers);
        run_in_parallel(workers, [&](unsigned k) {
            const std::uint64_t w0 = first_word + (last_word - first_word) * k / workers;
            const std::uint64_t w1 = first_word + (last_word - first_word) * (k + 1) / workers;
            const std::uint64_t from = std::max(w0 << 6, interior_start_), to = std::min(w1 << 6, total);
            if (from >= to)
                return;
            ScanShare &share = shares[k];
            int i = 0, j = 0;
            cell_at(from, i, j);
            for (std::uint64_t p = from; p < to; p++) {
                if (is_pit(rows_[i][j])) {
                    share.pits++;
                    const int valid = valid_neighbours(i, j);
                    if (valid == 8)
                        fill_isolated(i, j, p, share);
                    else if (valid > 0)
                        words[p >> 6] |= std::uint64_t{1} << (p & 63);
                }
                if (++j == nb_col_ - 1) {
                    j = 1;
                    i++;
                }
            }
        });
        next_.rebuild_summary();
        for (const ScanShare &share : shares) {
            pits_ += share.pits;
            stores_ += share.stores;
            filled_ += share.filled;
            count_ += share.count_change;
            // In the set that the first pass hands on to the second.
            for (const std::uint64_t p : share.again)
                now_.insert(p);
        }
    }

    // Visits, in the visiting order, every pit that has a valid neighbour when its turn comes.
    void one_pass()
    {
        now_.swap(next_);
        for (std::uint64_t p = now_.take_next(0); p != PositionSet::none; p = now_.take_next(p + 1)) {
            int i = 0, j = 0;
            cell_at(p, i, j);
            visit<false>(i, j, p);
        }
    }

    double *const *rows_;
    const int nb_lig_, nb_col_, edge_, side_;
    const std::uint64_t interior_start_;
    const double pit_level_, input_min_;
    PositionSet now_;  // waiting for their visit in this pass
    PositionSet next_; // to be visited in the next pass
    std::int64_t count_ = 0;
    std::int64_t stores_ = 0;
    std::int64_t pits_ = 0;   // pits when the filling began
    std::int64_t filled_ = 0; // of them, those now above the pit level
};

} // namespace

FillResult fill_pits(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min,
                     const PassReport &report)
{
    Filler filler(grid, pit_level, input_min);
    return filler.run(count_at_min, report);
}

} // namespace karven
