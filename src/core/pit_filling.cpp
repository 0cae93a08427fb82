#include "pit_filling.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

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

constexpr std::uint8_t queued_now = 1;  // waiting for its visit in the current pass
constexpr std::uint8_t queued_next = 2; // to be visited in the next pass

class Filler {
public:
    Filler(Grid<double> &grid, double pit_level, double input_min)
        : g_(grid), rows_(grid.rows()), cols_(grid.cols()), edge_(cols_ - 2), side_(rows_ - 2),
          pit_level_(pit_level), input_min_(input_min),
          flags_(static_cast<std::size_t>(grid.cells()), 0)
    {
    }

    FillResult run(std::int64_t count_at_min)
    {
        FillResult result;
        count_ = count_at_min;
        queue_pits_with_valid_neighbour();
        for (;;) {
            const std::int64_t before = count_;
            one_pass();
            result.passes++;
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
        result.count_at_min = count_;
        return result;
    }

private:
    bool is_pit(double v) const { return !(v > pit_level_); }

    std::size_t index(int i, int j) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(j); }

    CellKind kind(int i, int j) const
    {
        const bool first_col = j == 0, last_col = j == cols_ - 1;
        if (i == 0)
            return first_col ? top_left : last_col ? top_right : top;
        if (i == rows_ - 1)
            return first_col ? bottom_left : last_col ? bottom_right : bottom;
        return first_col ? left : last_col ? right : interior;
    }

    // Rank of a cell in the visiting order of a pass.
    std::uint64_t position(int i, int j) const
    {
        const std::uint64_t e = static_cast<std::uint64_t>(edge_), s = static_cast<std::uint64_t>(side_);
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
        return 4 + 2 * e + 2 * s + (ui - 1) * e + (uj - 1);
    }

    void cell_at(std::uint64_t p, int &i, int &j) const
    {
        const std::uint64_t e = static_cast<std::uint64_t>(edge_), s = static_cast<std::uint64_t>(side_);
        if (p < 4) {
            i = p < 2 ? 0 : rows_ - 1;
            j = p % 2 == 0 ? 0 : cols_ - 1;
            return;
        }
        p -= 4;
        if (p < 2 * e) {
            i = p < e ? 0 : rows_ - 1;
            j = static_cast<int>(p % e) + 1;
            return;
        }
        p -= 2 * e;
        if (p < 2 * s) {
            i = static_cast<int>(p % s) + 1;
            j = p < s ? 0 : cols_ - 1;
            return;
        }
        p -= 2 * s;
        i = static_cast<int>(p / e) + 1;
        j = static_cast<int>(p % e) + 1;
    }

    bool has_valid_neighbour(int i, int j) const
    {
        const CellKind k = kind(i, j);
        for (int n = 0; n < neighbour_count[k]; n++) {
            const Offset o = neighbour_order[k][n];
            if (!is_pit(g_[i + o.di][j + o.dj]))
                return true;
        }
        return false;
    }

    void queue_next(int i, int j)
    {
        std::uint8_t &f = flags_[index(i, j)];
        if (!(f & queued_next)) {
            f |= queued_next;
            next_.push_back(position(i, j));
        }
    }

    void queue_pits_with_valid_neighbour()
    {
        for (int i = 0; i < rows_; i++)
            for (int j = 0; j < cols_; j++)
                if (is_pit(g_[i][j]) && has_valid_neighbour(i, j))
                    queue_next(i, j);
    }

    // A cell that has just become valid can change its pit neighbours: those still to come in this
    // pass are visited in it, the others in the next pass.
    void wake_neighbours(int i, int j, std::uint64_t p)
    {
        for (int ni = std::max(0, i - 1); ni <= std::min(rows_ - 1, i + 1); ni++)
            for (int nj = std::max(0, j - 1); nj <= std::min(cols_ - 1, j + 1); nj++) {
                if ((ni == i && nj == j) || !is_pit(g_[ni][nj]))
                    continue;
                const std::uint64_t q = position(ni, nj);
                if (q > p) {
                    std::uint8_t &f = flags_[index(ni, nj)];
                    if (!(f & queued_now)) {
                        f |= queued_now;
                        woken_.push(q);
                    }
                } else {
                    queue_next(ni, nj);
                }
            }
    }

    void visit(std::uint64_t p)
    {
        int i = 0, j = 0;
        cell_at(p, i, j);
        const CellKind k = kind(i, j);
        double dtot = 0.0;
        int ico = 0;
        for (int n = 0; n < neighbour_count[k]; n++) {
            const double v = g_[i + neighbour_order[k][n].di][j + neighbour_order[k][n].dj];
            if (!is_pit(v)) {
                ico++;
                dtot += v;
            }
        }
        if (ico == 0)
            return;
        const double old_value = g_[i][j];
        const double dval = dtot / ico;
        g_[i][j] = dval;
        stores_++;
        count_ += (dval == input_min_) - (old_value == input_min_);
        if (is_pit(dval))
            queue_next(i, j); // the mean rounded to the pit level or below: visited again
        else
            wake_neighbours(i, j, p);
    }

    void one_pass()
    {
        current_.swap(next_);
        next_.clear();
        std::sort(current_.begin(), current_.end());
        for (const std::uint64_t p : current_) {
            int i = 0, j = 0;
            cell_at(p, i, j);
            std::uint8_t &f = flags_[index(i, j)];
            f = static_cast<std::uint8_t>((f & ~queued_next) | queued_now);
        }
        std::size_t c = 0;
        while (c < current_.size() || !woken_.empty()) {
            std::uint64_t p = 0;
            if (woken_.empty() || (c < current_.size() && current_[c] < woken_.top()))
                p = current_[c++];
            else {
                p = woken_.top();
                woken_.pop();
            }
            int i = 0, j = 0;
            cell_at(p, i, j);
            flags_[index(i, j)] &= static_cast<std::uint8_t>(~queued_now);
            visit(p);
        }
    }

    Grid<double> &g_;
    const int rows_, cols_, edge_, side_;
    const double pit_level_, input_min_;
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint64_t> current_, next_;
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> woken_;
    std::int64_t count_ = 0;
    std::int64_t stores_ = 0;
};

} // namespace

FillResult fill_pits(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min)
{
    Filler filler(grid, pit_level, input_min);
    return filler.run(count_at_min);
}

} // namespace karven
