#include "fixed_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "number_tokens.h"

namespace karven {
namespace {

__extension__ typedef unsigned __int128 uint128;

// Below this magnitude, value x 10^6 rounded to an integer fits 53 bits and is computed exactly.
constexpr double exact_limit = 9007199254740992.0 / 1e6;

// The exact six-decimal rounding of a finite |value| < exact_limit, as printf rounds it: the
// double is m x 2^e exactly, so value x 10^6 = m x 10^6 x 2^e, rounded half to even.
std::uint64_t millionths(double magnitude)
{
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent); // magnitude = fraction x 2^exponent
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent; // magnitude = mantissa / 2^shift
    const uint128 scaled = static_cast<uint128>(mantissa) * 1000000u;
    if (shift <= 0)
        return static_cast<std::uint64_t>(scaled << -shift);
    if (shift >= 100)
        return 0; // below 2^-27 x 10^-6: rounds to zero
    const uint128 one = 1;
    const auto quotient = static_cast<std::uint64_t>(scaled >> shift);
    const uint128 remainder = scaled & ((one << shift) - 1);
    const uint128 half = one << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1) != 0))
        return quotient + 1;
    return quotient;
}

std::size_t format_small(double value, char *out)
{
    char *p = out;
    if (std::signbit(value))
        *p++ = '-';
    const std::uint64_t units = millionths(std::fabs(value));
    p = std::to_chars(p, p + 24, units / 1000000).ptr;
    *p++ = '.';
    std::uint64_t decimals = units % 1000000;
    for (int k = 5; k >= 0; k--) {
        p[k] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return static_cast<std::size_t>(p + 6 - out);
}

} // namespace

std::size_t format_fixed6(double value, char *out)
{
    if (std::fabs(value) < exact_limit)
        return format_small(value, out);
    if (std::isnan(value)) {
        // printf shows the sign bit of a nan.
        const char *text = std::signbit(value) ? "-nan" : "nan";
        const std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return n;
    }
    const auto result = std::to_chars(out, out + fixed6_max_chars, value, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(result.ptr - out);
}

std::string fixed6(double value)
{
    char text[fixed6_max_chars];
    return std::string(text, format_fixed6(value, text));
}

std::string shortest_number(double value)
{
    if (std::isnan(value))
        return "nan";
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::string whole_number(double value)
{
    constexpr double beyond_int64 = 9223372036854775808.0; // 2^63
    if (!(std::fabs(value) < beyond_int64))
        return shortest_number(value);
    char text[32];
    // An integer has no negative zero: a cell of -0.4 mm is 0 mm.
    const auto r = std::to_chars(text, text + sizeof text, value + 0.0, std::chars_format::fixed, 0);
    return std::string(text, r.ptr);
}

std::string header_number(double value)
{
    std::string six = fixed6(value);
    if (!std::isfinite(value) || parse_decimal(six) == value)
        return six;
    char text[fixed6_max_chars + 400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

} // namespace karven
