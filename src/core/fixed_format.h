#pragma once
// "%lf" without printf: fixed point with six decimals, the exact rounding printf gives.
#include <cstddef>

namespace karven {

// Room for any double in fixed notation with six decimals: sign, 309 digits, point, six decimals.
inline constexpr std::size_t fixed6_max_chars = 320;

// Writes value as "%lf" prints it into out (at least fixed6_max_chars long), returns the length.
std::size_t format_fixed6(double value, char *out);

} // namespace karven

#include <string>

namespace karven {

// The same as a string.
std::string fixed6(double value);

// The shortest text that reads back as the same double: 0.5, 1e+308, inf, nan.
std::string shortest_number(double value);

// A whole number as a message shows it: its digits while it lies within the range of 64-bit
// integers, else its shortest_number (1e+300, inf, -inf, nan): never a string of hundreds of
// digits, nor an integer wrapped around.
std::string whole_number(double value);

// A coordinate or a cell size for a header: fixed6 when its six decimals read back as the same
// double, else the shortest fixed-point text that does (0.000277777778 stays as it is, where six
// decimals would move the far edge of a one-second grid by tens of metres).
std::string header_number(double value);

} // namespace karven
