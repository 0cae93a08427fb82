#include "cell_filling.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "errors.h"
#include "pit_filling.h"
#include "position_set.h"

namespace karven {

void PitCells::reserve(std::size_t cells)
{
    values_.reserve(cells);
    layouts_.reserve(cells);
    slots_.reserve(cells * max_neighbours);
}

// The slots of cells to come are made in blocks, all the room reserved at once.
void PitCells::grow_slots()
{
    const std::size_t needed = (values_.size() + 1) * max_neighbours;
    slots_.resize(slots_.capacity() >= needed ? slots_.capacity() : std::max(needed, 2 * slots_.size()));
}

void PitCells::refuse_cell() const
{
    throw TooManyCells("a set of pit cells holds at most " + std::to_string(max_cells) + " cells", max_cells);
}

void PitCells::refuse_neighbour() const
{
    if (values_.empty())
        throw InternalError("a neighbour was given before any cell of the set");
    throw InternalError("cell " + std::to_string(values_.size() - 1) + " of the set was given more than " +
                           std::to_string(max_neighbours) + " neighbours");
}

void PitCells::Neighbours::refuse_ninth()
{
    throw InternalError("a cell was given more than " + std::to_string(max_neighbours) + " neighbours");
}

std::uint32_t PitCells::add_cell(double value, const Neighbours &neighbours)
{
    const std::uint32_t k = add_cell(value);
    if (outside_.size() + static_cast<std::size_t>(neighbours.count) > max_cells)
        refuse_outside();
    std::uint32_t *slots = slots_.data() + slot(k, 0);
    if (neighbours.outside == 0) {
        std::copy_n(neighbours.cells, neighbours.count, slots);
    } else {
        for (int n = 0; n < neighbours.count; n++)
            if ((neighbours.outside >> n & 1) != 0) {
                slots[n] = static_cast<std::uint32_t>(outside_.size());
                outside_.push_back(neighbours.values[n]);
            } else {
                slots[n] = neighbours.cells[n];
            }
    }
    cells_named_ = std::max(cells_named_, neighbours.cells_named);
    layouts_.back() = {static_cast<std::uint8_t>(neighbours.count), static_cast<std::uint8_t>(neighbours.outside)};
    return k;
}

void PitCells::refuse_outside() const
{
    throw TooManyCells("a set of pit cells holds at most " + std::to_string(max_cells) + " values from outside it",
                       max_cells);
}

void PitCells::add_neighbour_value(double v)
{
    if (outside_.size() >= max_cells)
        refuse_outside();
    const std::size_t s = next_slot();
    layouts_.back().outside |= static_cast<std::uint8_t>(1u << (s % max_neighbours));
    slots_[s] = static_cast<std::uint32_t>(outside_.size());
    outside_.push_back(v);
}

// The passes of the filling over the cells of a set, as the Filler of the whole grid runs them:
// after the first pass, which visits every cell, only the pits that can change are visited, kept
// in sets of indices. A pit that turns valid wakes its pit neighbours, in this pass when their
// turn is still to come, else in the next one; a pit whose mean rounds to the pit level or below
// stays a pit and is taken again next pass.
class CellFiller {
public:
    CellFiller(PitCells &cells, double pit_level, double input_min)
        : values_(cells.values_.data()), layouts_(cells.layouts_.data()), slots_(cells.slots_.data()),
          outside_(cells.outside_.data()), size_(cells.size()), pit_level_(pit_level), input_min_(input_min),
          now_(size_), next_(size_)
    {
        check_neighbours(cells);
    }

    CellFillLog run(std::int64_t max_passes)
    {
        if (max_passes < 1) {
            for (std::uint32_t k = 0; k < size_; k++)
                log_.pits += is_pit(values_[k]);
            log_.settled = log_.pits == 0;
            return log_;
        }
        while (log_.passes < max_passes) {
            const std::int64_t filled_before = log_.filled;
            count_change_ = 0;
            if (log_.passes == 0)
                first_pass();
            else
                one_pass();
            log_.passes++;
            log_.count_change.push_back(count_change_);
            // A pass that turns no pit valid leaves every pit the same valid neighbours: the next
            // one would store the same means again.
            log_.settled = log_.filled == filled_before || next_.empty();
            if (log_.settled)
                break;
        }
        return log_;
    }

private:
    bool is_valid(double v) const { return above_pit_level(v, pit_level_); }
    bool is_pit(double v) const { return karven::is_pit(v, pit_level_); }

    // Every neighbour in the set is a cell it holds; when one is not, the first cell that names it
    // is looked for to say so.
    void check_neighbours(const PitCells &cells) const
    {
        if (cells.cells_named_ <= size_)
            return;
        for (std::uint32_t k = 0; k < size_; k++) {
            const PitCells::Layout layout = layouts_[k];
            for (int n = 0; n < layout.count; n++) {
                const std::uint32_t r = slots_[PitCells::slot(k, n)];
                if ((layout.outside >> n & 1) == 0 && r >= size_)
                    throw InternalError("cell " + std::to_string(k) + " of a set of " + std::to_string(size_) +
                                                " pit cells has cell " + std::to_string(r) +
                                                " for a neighbour, which the set does not hold");
            }
        }
    }

    template <bool first>
    void wake_neighbours(std::uint32_t k)
    {
        const PitCells::Layout layout = layouts_[k];
        const std::uint32_t *slots = slots_ + PitCells::slot(k, 0);
        for (int n = 0; n < layout.count; n++) {
            const std::uint32_t q = slots[n];
            if ((layout.outside >> n & 1) != 0 || !is_pit(values_[q]))
                continue;
            if (q < k)
                next_.insert(q);
            else if (!first)
                now_.insert(q); // the first pass comes to it anyway
        }
    }

    // The rule for pit k: the mean of its valid neighbours, summed in the order of its slots and
    // stored at once.
    template <bool first>
    void visit(std::uint32_t k)
    {
        double dtot = 0.0; // the sum of the valid neighbours
        int ico = 0;       // how many there are
        const auto add = [&](double v) {
            if (is_valid(v)) {
                ico++;
                dtot += v;
            }
        };
        const PitCells::Layout layout = layouts_[k];
        const std::uint32_t *slots = slots_ + PitCells::slot(k, 0);
        if (layout.outside == 0 && layout.count == PitCells::max_neighbours) {
            // Deep in a component: eight neighbours of the set.
            for (int n = 0; n < PitCells::max_neighbours; n++)
                add(values_[slots[n]]);
        } else {
            for (int n = 0; n < layout.count; n++)
                add((layout.outside >> n & 1) != 0 ? outside_[slots[n]] : values_[slots[n]]);
        }
        if (ico == 0)
            return;
        double &cell = values_[k];
        const double dval = dtot / ico; // their mean, the pit's new value
        count_change_ += (dval == input_min_) - (cell == input_min_);
        cell = dval;
        log_.stores++;
        log_.lowest_stored = std::min(log_.lowest_stored, dval);
        if (is_pit(dval)) {
            next_.insert(k); // the mean rounded to the pit level or below: visited again
        } else {
            log_.filled++;
            wake_neighbours<first>(k);
        }
    }

    void first_pass()
    {
        for (std::uint32_t k = 0; k < size_; k++)
            if (is_pit(values_[k])) {
                log_.pits++;
                visit<true>(k);
            }
    }

    void one_pass()
    {
        now_.swap(next_);
        for (std::uint64_t p = now_.take_next(0); p != PositionSet::none; p = now_.take_next(p + 1))
            visit<false>(static_cast<std::uint32_t>(p));
    }

    double *const values_;
    const PitCells::Layout *const layouts_;
    const std::uint32_t *const slots_;
    const double *const outside_;
    const std::uint32_t size_;
    const double pit_level_, input_min_;
    PositionSet now_;  // waiting for their visit in this pass
    PositionSet next_; // to be visited in the next pass
    std::int64_t count_change_ = 0; // over this pass, of the cells at the input minimum
    CellFillLog log_;
};

CellFillLog fill_cells(PitCells &cells, double pit_level, double input_min, std::int64_t max_passes)
{
    CellFiller filler(cells, pit_level, input_min);
    return filler.run(max_passes);
}

} // namespace karven
