#pragma once
// STUB (plain) until the real one lands.
#include <cmath>
#include <cstdint>
#include <vector>
#include "grid.h"
namespace karven {
struct CellPosition { int row; int col; };
struct GridPlace { int row = 0, col = 0; int whole_rows = 0, whole_cols = 0; };
class PitCells {
public:
    std::uint32_t add_cell(double v) { values_.push_back(v); first_.push_back(refs_.size()); return static_cast<std::uint32_t>(values_.size() - 1); }
    void add_neighbour_cell(std::uint32_t k) { refs_.push_back({true, k, 0.0}); }
    void add_neighbour_value(double v) { refs_.push_back({false, 0, v}); }
    std::size_t size() const { return values_.size(); }
    double value(std::uint32_t k) const { return values_[k]; }
    struct Ref { bool cell; std::uint32_t k; double v; };
    std::vector<double> values_;
    std::vector<std::size_t> first_;
    std::vector<Ref> refs_;
};
struct CellFillLog {
    std::int64_t passes = 0;
    bool settled = false;
    std::vector<std::int64_t> count_change;
    std::int64_t pits = 0;
    std::int64_t filled = 0;
    double lowest_stored = HUGE_VAL;
};
CellFillLog fill_cells(PitCells &cells, double pit_level, double input_min, std::int64_t max_passes);
PitCells collect_pits(const Grid<double> &grid, const std::vector<CellPosition> &cells, double pit_level, GridPlace place);
}
