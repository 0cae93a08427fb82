#pragma once
// The filling of a set of pit cells apart from their grid. Valid cells never change, so the passes
// over an 8-connected component of pits depend only on its own cells, the valid cells around it
// and the order in which the passes visit it: a set of whole components, taken in the visiting
// order of the whole grid they belong to, is filled exactly as the passes over the whole grid fill
// it, pass for pass, whatever the rest of the grid does. What the whole grid's passes need to know
// of the set to decide when they stop (its cells at the input minimum, pass by pass) is kept.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "first_touch.h"
#include "grid.h"
#include "visiting_order.h"

namespace karven {

// A set of cells, in visiting order, each with its neighbours in the order of the cell rule: another
// cell of the set, or a value from outside the set that never changes (a valid cell; a NaN or
// anything else that is not valid may be left out, as it counts for nothing). A cell is a neighbour
// of each of its neighbours in the set: a cell that turns valid wakes those of its own list.
// A cell takes its value and 8 neighbour slots of 4 bytes (the index of a cell of the set, or of a
// value from outside it, kept apart) and 2 bytes that say how many slots are used and which are
// values from outside: 42 bytes, and 8 for each value from outside.
class PitCells {
public:
    static constexpr int max_neighbours = 8;
    static constexpr std::uint32_t max_cells = 0xffffffffu; // indices are 32 bits

    void reserve(std::size_t cells);

    // A new cell of the set, after every cell added so far in the visiting order; its neighbours
    // follow, in the order of the rule. Throws TooManyCells past max_cells cells.
    std::uint32_t add_cell(double value)
    {
        if (values_.size() >= max_cells)
            refuse_cell();
        if (slots_.size() < (values_.size() + 1) * max_neighbours)
            grow_slots();
        values_.push_back(value);
        layouts_.emplace_back();
        return size() - 1;
    }
    // The next neighbour of the cell added last: cell k of the set (added already or to come), or a
    // value from outside the set. Throws InternalError before any cell or past max_neighbours.
    void add_neighbour_cell(std::uint32_t k)
    {
        slots_[next_slot()] = k;
        cells_named_ = std::max(cells_named_, std::uint64_t{k} + 1);
    }
    void add_neighbour_value(double v);

    // The neighbours of a cell gathered before the cell is added, in the order of the rule.
    struct Neighbours {
        int count = 0;
        unsigned outside = 0; // bit n: neighbour n is values[n], from outside the set; else cells[n]
        std::uint32_t cells[max_neighbours];
        double values[max_neighbours];
        std::uint64_t cells_named = 0; // one past the highest of cells[]

        void add_cell(std::uint32_t k)
        {
            check_room();
            cells[count++] = k;
            cells_named = std::max(cells_named, std::uint64_t{k} + 1);
        }
        void add_value(double v)
        {
            check_room();
            outside |= 1u << count;
            values[count++] = v;
        }
        void check_room() const
        {
            if (count == max_neighbours)
                refuse_ninth();
        }
        [[noreturn]] static void refuse_ninth();
    };
    // A new cell with all its neighbours at once: the same as add_cell and then each neighbour.
    std::uint32_t add_cell(double value, const Neighbours &neighbours);

    std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }
    double value(std::uint32_t k) const { return values_[k]; }
    void set_value(std::uint32_t k, double v) { values_[k] = v; }

    int neighbour_count(std::uint32_t k) const { return layouts_[k].count; }
    bool neighbour_is_cell(std::uint32_t k, int n) const { return (layouts_[k].outside >> n & 1) == 0; }
    // The index of neighbour n of cell k: a cell of the set, or a value from outside it.
    std::uint32_t neighbour_index(std::uint32_t k, int n) const { return slots_[slot(k, n)]; }
    // The value neighbour n of cell k has now.
    double neighbour_value(std::uint32_t k, int n) const
    {
        const std::uint32_t r = neighbour_index(k, n);
        return neighbour_is_cell(k, n) ? values_[r] : outside_[r];
    }

private:
    friend class CellFiller;

    struct Layout {
        std::uint8_t count = 0;   // slots used
        std::uint8_t outside = 0; // bit n: slot n is a value from outside the set
    };

    static std::size_t slot(std::uint32_t k, int n)
    {
        return std::size_t{k} * max_neighbours + static_cast<std::size_t>(n);
    }
    // The next slot of the cell added last.
    std::size_t next_slot()
    {
        if (layouts_.empty() || layouts_.back().count == max_neighbours)
            refuse_neighbour();
        return slot(size() - 1, layouts_.back().count++);
    }
    void grow_slots();
    [[noreturn]] void refuse_cell() const;
    [[noreturn]] void refuse_outside() const;
    [[noreturn]] void refuse_neighbour() const;

    template <class T>
    using Array = std::vector<T, LargePageAllocator<T>>; // a set may hold millions of cells

    Array<double> values_;
    Array<Layout> layouts_;
    Array<std::uint32_t> slots_; // max_neighbours a cell, and room for cells to come
    Array<double> outside_;      // values from outside the set
    std::uint64_t cells_named_ = 0; // one past the highest cell named a neighbour
};

struct CellFillLog {
    std::int64_t passes = 0;                // passes run
    bool settled = false;                   // no later pass would change any value: the last pass
                                            // turned no pit valid, or no pit can change any more
    std::vector<std::int64_t> count_change; // [k]: change over pass k + 1 in the number of cells of
                                            // the set equal to the input minimum
    std::int64_t pits = 0;                  // cells of the set at or below the pit level before the first pass
    std::int64_t filled = 0;                // of them, above the pit level after the last pass run
    std::int64_t stores = 0;                // new values stored, a cell counted once per store
    double lowest_stored = HUGE_VAL;        // the lowest value any pass stored
};

// Runs passes over the set until it settles or `max_passes` have run, whichever comes first. The
// cells' values are then, bit for bit, those the passes over the whole grid give them after as
// many passes. Only the pits that can change are visited after the first pass. Throws
// InternalError when a neighbour is a cell the set does not hold.
CellFillLog fill_cells(PitCells &cells, double pit_level, double input_min, std::int64_t max_passes);

// Where grid(0, 0) lies in the whole grid, and the whole grid's size.
struct GridPlace {
    int row = 0;
    int col = 0;
    int whole_rows = 0;
    int whole_cols = 0;
};

// The set of the pits listed in `cells`, positions in `grid`, which is a window of the whole grid
// `place` tells: cell k of the set is cells[k]. The list is in the visiting order of the whole grid
// (the caller sorts it) and holds whole 8-connected components of pits, whose neighbours all lie
// in `grid`; each cell takes the neighbours of its kind in the whole grid, those that are not
// listed as fixed values from `grid`. Throws InternalError, naming the cell in the whole
// grid, when a listed cell is no pit, lies outside `grid`, comes out of order, has a neighbour
// outside `grid` or a pit neighbour that is not listed, or when `place` does not hold `grid`.
PitCells collect_pits(const Grid<double> &grid, const std::vector<CellPosition> &cells, double pit_level,
                      GridPlace place);

} // namespace karven
