#pragma once
// What a void is, cell by cell: the input's voids, and those left to fill once they are marked.
#include <cmath>
#include <optional>

namespace karven {

// Whether a cell of the input is a void: its nodata value, NaN or an infinity.
inline bool is_void(double v, const std::optional<double> &nodata)
{
    return !std::isfinite(v) || (nodata && v == *nodata);
}

// A void still to be filled, as mark_voids leaves it (a kept void is NaN).
inline bool is_void_to_fill(double v) { return v == -HUGE_VAL; }

} // namespace karven
