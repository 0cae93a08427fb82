// Exhaustive sweeps of dense ranges, against the C library. They take minutes: run them with
// KARVEN_EXHAUSTIVE=1 in the environment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixed_format.h"
#include "number_tokens.h"

namespace karven {
namespace {

bool wanted() { return std::getenv("KARVEN_EXHAUSTIVE") != nullptr; }

// Every double from `from` on, for `count` steps of one ulp.
void sweep_format(double from, std::int64_t count)
{
    char ours[fixed6_max_chars], theirs[400];
    double v = from;
    for (std::int64_t k = 0; k < count; k++, v = std::nextafter(v, HUGE_VAL)) {
        const std::size_t n = format_fixed6(v, ours);
        const int m = std::snprintf(theirs, sizeof theirs, "%lf", v);
        ASSERT_TRUE(static_cast<int>(n) == m && std::memcmp(ours, theirs, n) == 0) << theirs;
    }
}

TEST(Exhaustive, FormatEveryDoubleOfDenseRanges)
{
    if (!wanted())
        GTEST_SKIP() << "set KARVEN_EXHAUSTIVE=1";
    sweep_format(1234.5, 1 << 25);                        // DEM elevations: 2^25 neighbours
    sweep_format(-9999.0, 1 << 24);                       // the usual no-data value and beyond
    sweep_format(0.0000004999, 1 << 25);                  // around half a millionth
    sweep_format(9007199254.740992 - 0.001, 1 << 24);     // the edge of the exact integer path
}

TEST(Exhaustive, ParseEverySixDecimalToken)
{
    if (!wanted())
        GTEST_SKIP() << "set KARVEN_EXHAUSTIVE=1";
    char text[64];
    for (std::int64_t k = -50000000; k < 50000000; k++) {
        std::snprintf(text, sizeof text, "%s%lld.%06lld", k < 0 ? "-" : "", std::llabs(k) / 1000000 * 37 + 1,
                      std::llabs(k) % 1000000);
        const auto value = parse_decimal(text);
        const double expected = std::strtod(text, nullptr);
        ASSERT_TRUE(value && std::memcmp(&*value, &expected, sizeof expected) == 0) << text;
    }
}

} // namespace
} // namespace karven
