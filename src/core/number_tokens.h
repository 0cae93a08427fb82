#pragma once
// Conversions of whole tokens (answers and file values) to numbers. A token is accepted only when
// all of it is the number asked for; nothing here throws.
#include <cstddef>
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

// parse_decimal for every token: grammar check, then from_chars or strtod.
std::optional<double> parse_decimal_in_general(std::string_view token);

// A finite number in decimal notation: sign, digits with an optional point, optional exponent
// (".5", "5.", "+0.5", "5e-1"). nan, inf, hexadecimal forms, and values that overflow to infinity
// are refused. The value is the correctly rounded double that strtod gives, tiny or zero for a
// value that underflows.
//
// The common shape of DEM values, sign? digits [. digits], takes one exact division: with at
// most 19 digits whose integer N is at most 2^53 and at most 22 decimals, N and 10^k are both
// exact doubles, so N / 10^k is the correctly rounded value. Anything else takes the general path.
inline std::optional<double> parse_decimal(std::string_view t)
{
    static constexpr double powers_of_ten[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = t.data(), *end = p + t.size();
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        p++;
    std::uint64_t mantissa = 0;
    const auto take_digits = [&] {
        const char *start = p;
        while (p != end && static_cast<unsigned>(*p - '0') < 10)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
        return p - start;
    };
    std::ptrdiff_t digits = take_digits(), decimals = 0;
    if (p != end && *p == '.') {
        p++;
        decimals = take_digits();
        digits += decimals;
    }
    if (p != end || digits <= 0 || digits > 19 || decimals > 22 || mantissa > (std::uint64_t{1} << 53))
        return parse_decimal_in_general(t);
    double value = static_cast<double>(mantissa);
    if (decimals > 0)
        value /= powers_of_ten[decimals];
    return negative ? -value : value;
}

// Any whole token that strtod reads, nan, inf and hexadecimal included.
std::optional<double> parse_any_real(std::string_view token);

} // namespace karven
