/*
 * Turns whole tokens into numbers, with an empty optional for a token that does not fit. Integers
 * are gathered digit by digit with saturation. Decimals pass a grammar check, then go to
 * from_chars, with strtod left for what that cannot settle. The widest parser tries the decimal
 * route first and strtod alone after it.
 */
#include "number_tokens.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace karven {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when the token is sign? (digits [. digits?] | . digits) ([eE] sign? digits)?.
bool is_decimal_notation(std::string_view t)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-'))
        i++;
    std::size_t digits = 0;
    while (i < n && is_digit(t[i])) {
        i++;
        digits++;
    }
    if (i < n && t[i] == '.') {
        i++;
        while (i < n && is_digit(t[i])) {
            i++;
            digits++;
        }
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "+"
    // stop here.
    if (digits == 0)
        return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            i++;
        std::size_t exponent_digits = 0;
        while (i < n && is_digit(t[i])) {
            i++;
            exponent_digits++;
        }
        if (exponent_digits == 0)
            return false;
    }
    return i == n;
}

std::optional<double> strtod_whole(std::string_view token)
{
    const std::string copy(token);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // On an empty copy strtod leaves `end` at the start, which is also its end, so only empty()
    // refuses it.
    if (copy.empty() || end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int64_t> parse_integer(std::string_view token)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        i++;
    }
    if (i == token.size())
        return std::nullopt;
    constexpr std::int64_t limit = std::int64_t{INT_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; i < token.size(); i++) {
        if (!is_digit(token[i]))
            return std::nullopt;
        // Held at limit + 1, 2147483649 for a 32-bit int, so the next step reaches at most
        // 21474836499 and cannot overflow. The loop still runs to the end, since a later character
        // that is no digit refuses the token.
        magnitude = std::min(limit + 1, magnitude * 10 + (token[i] - '0'));
    }
    // -2147483648 is INT_MIN itself, so the negative side saturates one further, at -2147483649.
    if (negative)
        return -std::min(magnitude, limit + 1);
    return std::min(magnitude, limit);
}

std::optional<int> parse_int(std::string_view token)
{
    const auto value = parse_integer(token);
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<double> parse_decimal_in_general(std::string_view token)
{
    if (!is_decimal_notation(token))
        return std::nullopt;
    // from_chars takes no leading '+'; the grammar above has already been checked.
    const std::string_view digits = token[0] == '+' ? token.substr(1) : token;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc{} && end == digits.data() + digits.size())
        return value;
    // Out of range: strtod gives the overflowed infinity (refused) or the underflowed tiny value.
    const auto fallback = strtod_whole(token);
    if (!fallback || !std::isfinite(*fallback))
        return std::nullopt;
    return fallback;
}

std::optional<double> parse_any_real(std::string_view token)
{
    // A decimal that overflows, such as "1e999", is refused by parse_decimal but comes back from
    // strtod as infinity.
    if (const auto value = parse_decimal(token))
        return value;
    return strtod_whole(token);
}

bool is_nan_token(std::string_view token)
{
    if (!token.empty() && (token[0] == '+' || token[0] == '-'))
        token.remove_prefix(1);
    // Setting bit 0x20 turns 'N' (0x4E) into 'n' (0x6E) and leaves 'n' as it is.
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    return token.size() == 3 && lower(token[0]) == 'n' && lower(token[1]) == 'a' && lower(token[2]) == 'n';
}

} // namespace karven
