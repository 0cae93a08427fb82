#pragma once
// Conversions of whole tokens (answers and file values) to numbers. A token is accepted only when
// all of it is the number asked for; nothing here throws.
#include <cstdint>
#include <optional>
#include <string_view>

namespace karven {

// An optional sign and decimal digits, nothing else ("+1" and "01" are 1). Values beyond the range
// of int saturate to INT_MAX + 1 or INT_MIN - 1, so that a caller's range test sees them as above
// or below any range of ints.
std::optional<std::int64_t> parse_integer(std::string_view token);

// The same, limited to int: a value outside the range of int is refused.
std::optional<int> parse_int(std::string_view token);

// A finite number in decimal notation: sign, digits with an optional point, optional exponent
// (".5", "5.", "+0.5", "5e-1"). nan, inf, hexadecimal forms, and values that overflow to infinity
// are refused. The value is the correctly rounded double that strtod gives, tiny or zero for a
// value that underflows.
std::optional<double> parse_decimal(std::string_view token);

// Any whole token that strtod reads, nan, inf and hexadecimal included.
std::optional<double> parse_any_real(std::string_view token);

} // namespace karven
