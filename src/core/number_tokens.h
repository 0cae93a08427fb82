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

// The white space that separates values: blank, tab, line feed, vertical tab, form feed, return.
inline bool is_separator(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The common shape of DEM values, sign? digits [. digits], converted in the same pass that finds
// the end of the token: with at most 19 digits whose integer N is at most 2^53 and at most 22
// decimals, N and 10^k are both exact doubles, so N / 10^k is the correctly rounded value. True,
// with `p` after the token (at `end` or a separator), for a token of that shape; false, with `p`
// anywhere within the token, for any other.
inline bool parse_short_decimal(const char *&p, const char *end, double &value)
{
    static constexpr double powers_of_ten[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (p == end)
        return false;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    std::uint64_t mantissa = 0;
    const char *digits = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
    std::ptrdiff_t count = p - digits, decimals = 0;
    if (p != end && *p == '.') {
        const char *fraction = ++p;
        while (p != end && static_cast<unsigned>(*p - '0') < 10)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
        decimals = p - fraction;
        count += decimals;
    }
    if ((p != end && !is_separator(*p)) || count == 0 || count > 19 || decimals > 22 ||
        mantissa > (std::uint64_t{1} << 53))
        return false;
    value = static_cast<double>(mantissa);
    if (decimals > 0)
        value /= powers_of_ten[decimals];
    if (negative)
        value = -value;
    return true;
}

// A finite number in decimal notation: sign, digits with an optional point, optional exponent
// (".5", "5.", "+0.5", "5e-1"). nan, inf, hexadecimal forms, and values that overflow to infinity
// are refused. The value is the correctly rounded double that strtod gives, tiny or zero for a
// value that underflows.
inline std::optional<double> parse_decimal(std::string_view token)
{
    const char *p = token.data(), *end = p + token.size();
    double value = 0.0;
    if (parse_short_decimal(p, end, value) && p == end)
        return value;
    return parse_decimal_in_general(token);
}

// Any whole token that strtod reads, nan, inf and hexadecimal included.
std::optional<double> parse_any_real(std::string_view token);

// "nan" in any case, with an optional sign ("NaN", "-nan"): how GDAL and printf write a NaN.
bool is_nan_token(std::string_view token);

} // namespace karven
