#include "cell_filling.h"
#include <algorithm>
#include <map>
#include "visiting_order.h"
namespace karven {
CellFillLog fill_cells(PitCells &c, double L, double I, std::int64_t max_passes)
{
    CellFillLog log;
    const std::size_t n = c.values_.size();
    for (double v : c.values_) log.pits += v <= L;
    while (log.passes < max_passes) {
        std::int64_t change = 0, turned = 0;
        for (std::size_t k = 0; k < n; k++) {
            double &cell = c.values_[k];
            if (!(cell <= L)) continue;
            const std::size_t end = k + 1 < n ? c.first_[k + 1] : c.refs_.size();
            double dtot = 0.0; int ico = 0;
            for (std::size_t q = c.first_[k]; q < end; q++) {
                const double v = c.refs_[q].cell ? c.values_[c.refs_[q].k] : c.refs_[q].v;
                if (v > L) { ico++; dtot += v; }
            }
            if (ico == 0) continue;
            const double dval = dtot / ico;
            change += (dval == I) - (cell == I);
            cell = dval;
            log.lowest_stored = std::min(log.lowest_stored, dval);
            if (dval > L) turned++;
        }
        log.passes++;
        log.count_change.push_back(change);
        std::int64_t left = 0;
        for (double v : c.values_) left += v <= L;
        if (turned == 0 || left == 0) { log.settled = true; break; }
    }
    log.filled = 0;
    for (double v : c.values_) log.filled += v > L;
    log.filled -= static_cast<std::int64_t>(n) - log.pits;
    return log;
}
PitCells collect_pits(const Grid<double> &g, const std::vector<CellPosition> &cells, double L, GridPlace p)
{
    PitCells out;
    std::map<std::pair<int,int>, std::uint32_t> index;
    for (std::uint32_t k = 0; k < cells.size(); k++) index[{cells[k].row, cells[k].col}] = k;
    for (const CellPosition &c : cells) {
        out.add_cell(g[c.row][c.col]);
        const CellKind kind = cell_kind(c.row + p.row, c.col + p.col, p.whole_rows, p.whole_cols);
        for (int q = 0; q < neighbour_count[kind]; q++) {
            const int i = c.row + neighbour_order[kind][q].di, j = c.col + neighbour_order[kind][q].dj;
            auto it = index.find({i, j});
            if (it != index.end()) out.add_neighbour_cell(it->second);
            else out.add_neighbour_value(g[i][j]);
        }
        (void)L;
    }
    return out;
}
}
