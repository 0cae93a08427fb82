/*
 * Checks the number parsers and formatters against the C library: strtod is the reference for
 * reading decimals, and printf for writing six of them. Each parser gets hand-picked tokens, where
 * an empty optional means refusal. The decimal parser and fixed6 also run through a million
 * generated inputs apiece, from fixed seeds, so a failure comes back on the next run. Parsed
 * doubles are compared bit by bit, formatted ones as text.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "fixed_format.h"
#include "number_tokens.h"

namespace karven {
namespace {

TEST(ParseInteger, WholeTokensOnly)
{
    EXPECT_EQ(parse_integer("+1"), 1);
    EXPECT_EQ(parse_integer("01"), 1);
    EXPECT_EQ(parse_integer("-7"), -7);
    EXPECT_EQ(parse_integer("2147483647"), INT_MAX);
    EXPECT_EQ(parse_integer("-2147483648"), INT_MIN);
    for (const char *bad : {"", "+", "-", "1.5", "1e2", "1a", " 1", "0x10", "--1"})
        EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
}

// A well-formed number outside int gives the nearest 64-bit value beyond the limit, however many
// digits it has, so a caller can tell it from a malformed token, which gives nullopt. parse_int
// refuses it instead.
TEST(ParseInteger, BeyondIntSaturatesJustOutsideIt)
{
    EXPECT_EQ(parse_integer("2147483648"), std::int64_t{INT_MAX} + 1);
    EXPECT_EQ(parse_integer("99999999999999999999"), std::int64_t{INT_MAX} + 1);
    EXPECT_EQ(parse_integer("-2147483649"), std::int64_t{INT_MIN} - 1);
    EXPECT_EQ(parse_integer("-99999999999999999999999"), std::int64_t{INT_MIN} - 1);
    EXPECT_EQ(parse_int("2147483648"), std::nullopt);
}

TEST(ParseDecimal, AcceptsEveryDecimalFormWithStrtodsValue)
{
    // DBL_MAX written without an exponent has 309 digits, so 400 characters hold it with its
    // terminator.
    char dbl_max[400];
    std::snprintf(dbl_max, sizeof dbl_max, "%.0f", DBL_MAX);
    for (const char *good : {".5", "5.", "+0.5", "5e-1", "-0", "-0.0", "1E+3", "007.25", "1e-320", "1e-400",
                             static_cast<const char *>(dbl_max), "2.2250738585072011e-308",
                             "0.1000000000000000055511151231257827"}) {
        const auto value = parse_decimal(good);
        ASSERT_TRUE(value.has_value()) << good;
        const double expected = std::strtod(good, nullptr);
        // Comparing bytes tells -0.0 from 0.0, which == takes as equal.
        EXPECT_EQ(std::memcmp(&*value, &expected, sizeof(double)), 0) << good;
    }
}

TEST(ParseDecimal, RefusesWhatIsNotAFiniteDecimal)
{
    // Overflow such as 1e999 is refused, although underflow such as 1e-400 is accepted above with
    // strtod's value.
    for (const char *bad : {"nan", "inf", "-inf", "infinity", "0x1p3", "1e", "1e+", ".", "+", "e5", "1.2.3", "1,5",
                            "1e999", "-1e400000", "12abc", ""})
        EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;
}

TEST(ParseAnyReal, TakesWhatStrtodTakes)
{
    EXPECT_TRUE(std::isnan(*parse_any_real("nan")));
    EXPECT_EQ(*parse_any_real("-inf"), -HUGE_VAL);
    EXPECT_EQ(*parse_any_real("0x10"), 16.0);
    EXPECT_EQ(parse_any_real("-9999x"), std::nullopt);
}

TEST(ParseDecimal, MatchesStrtodOnRandomTokens)
{
    std::mt19937_64 rng(7);
    for (int k = 0; k < 1000000; k++) {
        std::string text = rng() % 3 == 0 ? "-" : rng() % 5 == 0 ? "+" : "";
        const int digits = 1 + static_cast<int>(rng() % 22);
        // The point may stand before the first digit or after the last: with 3 digits the range is
        // -1 to 3, where 0 gives ".ddd" and 3 gives "ddd.".
        const int point = static_cast<int>(rng() % static_cast<unsigned>(digits + 2)) - 1; // -1: none
        for (int d = 0; d < digits; d++) {
            if (d == point)
                text += '.';
            text += static_cast<char>('0' + rng() % 10);
        }
        // The loop ends before d reaches digits, so a trailing point is added here.
        if (point == digits)
            text += '.';
        // Exponents from -350 to 349 reach past both ends of the range of a double.
        if (rng() % 4 == 0)
            text += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        const auto value = parse_decimal(text);
        const double expected = std::strtod(text.c_str(), nullptr);
        // strtod gives an infinity on overflow, where parse_decimal must refuse, so no bits are
        // left to compare.
        if (!std::isfinite(expected)) {
            EXPECT_FALSE(value.has_value()) << text;
            continue;
        }
        ASSERT_TRUE(value.has_value()) << text;
        ASSERT_EQ(std::memcmp(&*value, &expected, sizeof(double)), 0) << text;
    }
}

std::string printf_lf(double v)
{
    // The longest text, that of -DBL_MAX, takes 317 characters: a sign, 309 digits, the point and
    // six decimals.
    char text[400];
    std::snprintf(text, sizeof text, "%lf", v);
    return text;
}

TEST(FormatFixed6, MatchesPrintfOnEdgeValues)
{
    // A decimal such as 0.0000015 has no exact binary form, so rounding must follow the stored
    // double and not the digits written here.
    const double ties[] = {0.0000005, 0.0000015, 0.0000025, 2.5e-7, 1.0000005, 123456.0000005, 0.1234565};
    for (double v : ties) {
        EXPECT_EQ(fixed6(v), printf_lf(v)) << v;
        EXPECT_EQ(fixed6(-v), printf_lf(-v)) << v;
    }
    // 9007199254.740992 times a million is 2^53, beyond which doubles no longer hold every
    // integer; its neighbours test both sides. Small negatives must keep their sign, as in
    // "-0.000000".
    for (double v : {0.0, -0.0, 2.5, -9999.0, 9007199254.740991, 9007199254.740993, -9007199254.740992, 1e-7,
                     -1e-7, 5e-7, -4.9999999e-7, 0.9999995, 999999.9999995, DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 1e300, 9007199254740993.0,
                     HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")})
        EXPECT_EQ(fixed6(v), printf_lf(v)) << v;
}

// The cells and limits of an output that does not fit are told as numbers: digits while they are
// integers of 64 bits, the shortest text beyond, never a wrapped integer.
TEST(WholeNumber, DigitsWithinSixtyFourBitsNumbersBeyond)
{
    // 2^53 + 1 has no double of its own, so the literal ending in 993 is already 992 when passed.
    // 9223372036854774784 is the largest double below 2^63; 2^63 itself no longer fits a signed
    // 64-bit integer, but its plain digits are still shorter than its exponent form.
    const std::pair<double, const char *> cases[] = {
        {3.0, "3"},
        {-5.0, "-5"},
        {0.0, "0"},
        {-0.0, "0"},
        {65535.0, "65535"},
        {-2147483648.0, "-2147483648"},
        {9007199254740993.0, "9007199254740992"},
        {9223372036854774784.0, "9223372036854774784"},
        {-9223372036854774784.0, "-9223372036854774784"},
        {9223372036854775808.0, "9223372036854775808"},
        {1e20, "1e+20"},
        {1e300, "1e+300"},
        {-1e300, "-1e+300"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "nan"},
        {-std::nan(""), "nan"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(whole_number(value), text) << value;
}

TEST(FormatFixed6, MatchesPrintfOnRandomDoubles)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> dem(-100.0, 9000.0);
    for (int k = 0; k < 1000000; k++) {
        double v = 0.0;
        switch (k % 4) {
        case 0: { // any bit pattern
            const std::uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
            break;
        }
        case 1:
            v = dem(rng);
            break;
        case 2: // millimetre values and their means
            v = (std::round(dem(rng) * 1000) / 1000 + std::round(dem(rng) * 1000) / 1000 +
                 std::round(dem(rng) * 1000) / 1000) / 3;
            break;
        case 3: // close to halves at the seventh decimal, as far as binary allows
            v = (static_cast<double>(rng() % 100000000) + 0.5) / 1e6;
            break;
        }
        // This replaces every second value of case 3: k = 3 keeps its near-half, k = 7 gets a
        // 53-bit integer scaled by 2^-70 to 2^9.
        if (k % 8 == 7) // around the edge of the exact integer path and of the six decimals
            v = std::ldexp(static_cast<double>(rng() % (1ull << 53)), static_cast<int>(rng() % 80) - 70);
        ASSERT_EQ(fixed6(v), printf_lf(v)) << k;
    }
}

} // namespace
} // namespace karven
