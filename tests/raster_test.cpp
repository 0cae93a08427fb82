#include "raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "census.h"
#include "descriptor.h"
#include "errors.h"
#include "grid_helpers.h"
#include "number_tokens.h"
#include "unit_conversion.h"
#include "voids.h"

namespace karven {
namespace {

// The bytes of a raw raster whose cells, row 0 first, hold `values` in `bits`, little-endian.
std::string raster_bytes(const std::vector<std::int64_t> &values, int bits)
{
    std::string bytes;
    for (const std::int64_t v : values)
        for (int b = 0; b < bits / 8; b++)
            bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xFF);
    return bytes;
}

// The first cell of a 32-bit raster's bytes.
std::int32_t first_cell(const std::string &bytes)
{
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; b--)
        v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(b)]);
    return static_cast<std::int32_t>(v);
}

std::vector<std::int64_t> every_sixteen_bit_value()
{
    std::vector<std::int64_t> all(65536);
    for (int v = 0; v < 65536; v++)
        all[static_cast<std::size_t>(v)] = v;
    return all;
}

TEST(Raster, EverySixteenBitValueSurvivesReadAndWrite)
{
    const std::string file = raster_bytes(every_sixteen_bit_value(), 16);
    std::istringstream in(file);
    Grid<double> back(256, 256);
    read_raster_in_metres(in, "r_m2.raw", 16, 0, back);
    for (int v = 0; v < 65536; v++)
        ASSERT_EQ(back[v / 256][v % 256], v);
    StringSink sink;
    write_raster_in_unit(sink, back, 16, 1.0);
    ASSERT_EQ(sink.text.size(), 65536u * 2);
    EXPECT_EQ(sink.text.substr(2 * 379, 2), std::string("\x7B\x01", 2)); // little-endian on disk
    EXPECT_TRUE(sink.text == file);
}

TEST(Raster, ThirtyTwoBitCellsAreSignedLittleEndian)
{
    std::istringstream in(std::string("\xFF\xFF\xFF\xFF\x7B\x01\x00\x00\x00\x00\x00\x80", 12));
    Grid<double> g(1, 3);
    read_raster_in_metres(in, "r_m4.raw", 32, 0, g);
    EXPECT_EQ(g[0][0], -1.0);
    EXPECT_EQ(g[0][1], 379.0);
    EXPECT_EQ(g[0][2], -2147483648.0);
}

TEST(Raster, ShortRasterNamesExpectedAndFoundSize)
{
    try {
        check_raster_size("dem/a_m4.raw", 47, 3, 4, 4);
        FAIL();
    } catch (const FormatError &e) {
        EXPECT_STREQ(e.what(), "dem/a_m4.raw: the raster is too short: 3 rows x 4 columns x 4 bytes need 48 bytes, "
                               "the file has 47");
    }
    EXPECT_NO_THROW(check_raster_size("dem/a_m4.raw", 60, 3, 4, 4)); // extra bytes are ignored
}

// Reading this file from its start fails with an I/O error, which the stream reports by itself.
TEST(Raster, ReadErrorsNameTheFile)
{
    std::ifstream raster("/proc/self/mem", std::ios::binary);
    Grid<double> g(2, 2);
    try {
        read_raster_in_metres(raster, "dem/a_m4.raw", 32, 0, g);
        FAIL();
    } catch (const FormatError &e) {
        EXPECT_STREQ(e.what(), "dem/a_m4.raw: cannot read the file: Input/output error");
    }
    std::ifstream descriptor("/proc/self/mem", std::ios::binary);
    EXPECT_THROW(read_descriptor(descriptor, "dem/a_m4.txt"), FormatError);
}

// A raster that ends early while it is read (a pipe, a file cut meanwhile) is told with the row
// where it ends, though that row is read while the rows before it are converted.
TEST(Raster, AnEndInTheMiddleOfABlockNamesItsRow)
{
    for (const int bits : {16, 32}) {
        const std::size_t row_bytes = 900 * static_cast<std::size_t>(bits / 8);
        std::istringstream in(std::string(1000 * row_bytes + 100, '\0'));
        Grid<double> g(1200, 900);
        try {
            read_raster_in_metres(in, "r.raw", bits, 0, g);
            FAIL() << bits;
        } catch (const FormatError &e) {
            EXPECT_STREQ(e.what(), "r.raw: the raster ends in row 1000 of 1200") << bits;
        }
    }
    // Read row by row into a staging grid, the same.
    std::istringstream in(std::string(1000 * 1800 + 100, '\0'));
    Grid<double> g(1200, 900);
    Grid<unsigned short> staging(1200, 900);
    try {
        read_staged_raster_in_metres(in, "r.raw", 0, staging, g);
        FAIL();
    } catch (const FormatError &e) {
        EXPECT_STREQ(e.what(), "r.raw: the raster ends in row 1000 of 1200");
    }
}

// Converted a block of rows at a time, the cells are each integer times the factor of its unit,
// however the reader comes to them; written back in the unit, they are the raster's bytes again.
TEST(Raster, ConversionOnTheWayIsEachIntegerTimesItsFactor)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX);
    const int rows = 1200, cols = 900; // more than one block of rows, and enough cells for every core
    for (const int bits : {16, 32}) {
        std::vector<std::int64_t> cells(static_cast<std::size_t>(rows) * cols);
        for (std::int64_t &v : cells)
            v = bits == 16 ? any(random) & 0xFFFF : any(random);
        const std::string file = raster_bytes(cells, bits);
        for (int unit = 0; unit < 4; unit++) {
            Grid<double> expected(rows, cols), on_the_way(rows, cols), scaled(rows, cols);
            for (int i = 0; i < rows; i++)
                for (int j = 0; j < cols; j++)
                    expected[i][j] = static_cast<double>(cells[static_cast<std::size_t>(i) * cols + j]) *
                                     metres_per_unit[unit];
            std::istringstream in(file);
            const Range<double> range = read_raster_in_metres(in, "r.raw", bits, unit, on_the_way);
            ASSERT_TRUE(testing::same_bits(expected, on_the_way)) << bits << " unit " << unit;
            double low = expected[0][0], high = expected[0][0];
            for (int i = 0; i < rows; i++)
                for (int j = 0; j < cols; j++) {
                    low = std::min(low, expected[i][j]);
                    high = std::max(high, expected[i][j]);
                }
            EXPECT_EQ(range.min, low) << bits << " unit " << unit;
            EXPECT_EQ(range.max, high) << bits << " unit " << unit;
            // Read as they are, then scaled in place once the unit is known, as the dialogue does,
            // and as a GDAL band of integers in that unit is.
            std::istringstream again(file);
            read_raster_in_metres(again, "r.raw", bits, 0, scaled);
            Grid<double> banded(rows, cols);
            std::istringstream band(file);
            read_raster_in_metres(band, "r.raw", bits, 0, banded);
            scale_and_take_census(scaled, metres_per_unit[unit]);
            ASSERT_TRUE(testing::same_bits(expected, scaled)) << bits << " unit " << unit;
            apply_scale(banded, metres_per_unit[unit], 0.0, std::nullopt);
            ASSERT_TRUE(testing::same_bits(expected, banded)) << bits << " unit " << unit;

            if (bits == 16) {
                // Through a staging grid that keeps the cells as read: the same metres.
                Grid<unsigned short> staging(rows, cols);
                Grid<double> staged(rows, cols);
                std::istringstream staged_in(file);
                const Range<double> staged_range = read_staged_raster_in_metres(staged_in, "r.raw", unit, staging, staged);
                ASSERT_TRUE(testing::same_bits(expected, staged)) << "staged, unit " << unit;
                EXPECT_EQ(staged_range.min, low) << unit;
                EXPECT_EQ(staged_range.max, high) << unit;
                for (int i = 0; i < rows; i++)
                    for (int j = 0; j < cols; j++)
                        ASSERT_EQ(staging[i][j], cells[static_cast<std::size_t>(i) * cols + j]) << i << ", " << j;
            }

            StringSink written;
            write_raster_in_unit(written, on_the_way, bits, units_per_metre[unit]);
            EXPECT_TRUE(written.text == file) << bits << " unit " << unit;
        }
    }
}

Descriptor read_text(const std::string &text)
{
    std::istringstream in(text);
    return read_descriptor(in, "dem/a_m2.txt");
}

TEST(Descriptor, ReadsSixValuesSeparatedByAnyWhiteSpace)
{
    const Descriptor d = read_text("3 4\n2\n\n7 42 0.5");
    EXPECT_EQ(d.nb_lig, 3);
    EXPECT_EQ(d.nb_col, 4);
    EXPECT_EQ(d.bytes_per_cell, 2);
    EXPECT_EQ(d.lowest, 7);
    EXPECT_EQ(d.highest, 42);
    EXPECT_EQ(d.pixel_size, 0.5);
}

TEST(Descriptor, FirstMissingOrMalformedValueEndsTheReading)
{
    for (const char *text : {"3\n4\n2\n7\n42\n", "3\n4\n2\n7\n42\nnan\n", "3\n4\n2\n7\n42\n0x1p1\n", "3\n4\n2\n7\n42\ninf\n"})
        EXPECT_EQ(read_text(text).pixel_size, 0.0) << text;
    const Descriptor d = read_text("3\n4\n2\n7.5\n42\n0.5\n");
    EXPECT_EQ(d.lowest, 0);
    EXPECT_EQ(d.highest, 0);
    EXPECT_EQ(d.pixel_size, 0.0);
}

TEST(Descriptor, RowsColumnsAndPixelSizeMustBeSizes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"3.5\n4\n", "dem/a_m2.txt: line 1: the number of lines is '3.5', not a whole number above 0 within the range of int"},
        {"3\n-4\n", "dem/a_m2.txt: line 2: the number of columns is '-4', not a whole number above 0 within the range of int"},
        {"3\n", "dem/a_m2.txt: the descriptor ends before the number of columns"},
        {"3\n4\n2\n0\n9\n-0.5\n",
         "dem/a_m2.txt: line 6: the pixel size is '-0.5', not a finite decimal number of 0 or more"},
        {"3\x1b[1m\n4\n",
         "dem/a_m2.txt: line 1: the number of lines is '3\\x1b[1m', not a whole number above 0 within the range of int"},
        {"", "dem/a_m2.txt: the descriptor ends before the number of lines"}};
    for (const auto &[text, message] : cases) {
        try {
            read_text(text);
            ADD_FAILURE() << text;
        } catch (const FormatError &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(Descriptor, WrittenAsSixLines)
{
    EXPECT_EQ(format_descriptor({3, 4, 2, 123, 850, 0.5}), "3\n4\n2\n123\n850\n0.500000\n");
    // A pixel size that six decimals would change keeps its digits.
    EXPECT_EQ(format_descriptor({3, 4, 4, -1, 1, 0.000277777778}), "3\n4\n4\n-1\n1\n0.000277777778\n");
}

TEST(UnitConversion, TruncatesTowardZeroWhatIsNotAWholeNumber)
{
    // value in metres, output unit, the integer written
    const struct {
        double metres;
        int unit;
        int expected;
    } cases[] = {{1.239, 2, 123}, {0.999, 0, 0},      {-0.75, 2, -75},   {8.296, 2, 829}, {-0.5, 0, 0},
                 {65535.9, 0, 65535}, {0.29, 2, 29}, {0.58, 2, 58},     {1.16, 2, 116},  {-0.29, 2, -29},
                 {1.005, 3, 1005}, {2147483.647, 3, 2147483647}, {-2147483.648, 3, -2147483647 - 1}};
    for (const auto &c : cases) {
        Grid<double> m(1, 1);
        m[0][0] = c.metres;
        StringSink written;
        write_raster_in_unit(written, m, 32, units_per_metre[c.unit]);
        EXPECT_EQ(first_cell(written.text), c.expected) << c.metres << " unit " << c.unit;
    }
}

// Every raster value read in its unit and written back in the same unit is the value it was.
TEST(UnitConversion, EverySixteenBitValueSurvivesARoundTripInEachUnit)
{
    const std::string file = raster_bytes(every_sixteen_bit_value(), 16);
    for (int unit = 0; unit < 4; unit++) {
        std::istringstream in(file);
        Grid<double> metres(256, 256);
        read_raster_in_metres(in, "r_m2.raw", 16, unit, metres);
        StringSink back;
        write_raster_in_unit(back, metres, 16, units_per_metre[unit]);
        ASSERT_TRUE(back.text == file) << "unit " << unit;
    }
}

TEST(UnitConversion, RandomThirtyTwoBitValuesSurviveARoundTrip)
{
    std::mt19937 random(17);
    std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX);
    std::vector<std::int64_t> cells(100 * 1000);
    for (std::int64_t &v : cells)
        v = any(random);
    cells[0] = INT32_MIN;
    cells[1] = INT32_MAX;
    const std::string file = raster_bytes(cells, 32);
    for (int unit = 1; unit < 4; unit++) {
        std::istringstream in(file);
        Grid<double> metres(100, 1000);
        read_raster_in_metres(in, "r_m4.raw", 32, unit, metres);
        StringSink back;
        write_raster_in_unit(back, metres, 32, units_per_metre[unit]);
        ASSERT_TRUE(back.text == file) << "unit " << unit;
    }
}

// Elevations typed with up to three decimals are whole millimetres, and are written as such.
TEST(UnitConversion, DecimalsOfAnAsciiGridAreExactInMillimetres)
{
    for (int mm = -2000000; mm <= 2000000; mm += 7) {
        const int magnitude = mm < 0 ? -mm : mm;
        char text[32];
        std::snprintf(text, sizeof text, "%s%d.%03d", mm < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
        const double metres = *parse_decimal(text);
        ASSERT_EQ(to_unit_integer(metres, 1000.0), mm) << text;
        ASSERT_EQ(to_unit_integer(metres, 100.0), mm / 10) << text; // truncated toward zero
    }
}

// The conversion as first written, with the maths library's rounding: the nearest integer when the
// product is one but for the rounding of the multiplication, else the product truncated.
double plain_unit_integer(double metres, double coef)
{
    const double product = metres * coef;
    const double nearest = std::round(product);
    if (std::fabs(product - nearest) <= 1e-12 * std::fabs(nearest))
        return nearest;
    return std::trunc(product);
}

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

// The writers' conversion gives the plain one's double, bit for bit (the sign of a zero, a NaN),
// for every 16-bit value in every unit, their neighbours one ulp away, and doubles of every kind.
TEST(UnitConversion, SameIntegersAsThePlainConversion)
{
    const auto same = [](double metres, double coef) {
        return bits_of(to_unit_integer(metres, coef)) == bits_of(plain_unit_integer(metres, coef));
    };
    for (int unit = 0; unit < 4; unit++) {
        const double coef = units_per_metre[unit];
        for (int v = 0; v < 65536; v++)
            for (const int sign : {1, -1}) {
                const double metres = sign * v * metres_per_unit[unit];
                ASSERT_TRUE(same(metres, coef)) << metres << " unit " << unit;
                ASSERT_TRUE(same(std::nextafter(metres, 1e9), coef)) << metres << " unit " << unit;
                ASSERT_TRUE(same(std::nextafter(metres, -1e9), coef)) << metres << " unit " << unit;
                ASSERT_TRUE(same(metres + 0.5 * metres_per_unit[unit], coef)) << metres << " unit " << unit;
            }
    }
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> elevation(-12000.0, 12000.0);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    std::uniform_int_distribution<int> unit_of(0, 3);
    for (int k = 0; k < 2000000; k++) {
        const double coef = units_per_metre[unit_of(random)];
        const double metres = k % 2 == 0 ? elevation(random) : std::bit_cast<double>(any_bits(random));
        ASSERT_TRUE(same(metres, coef)) << metres << " x " << coef;
    }
    const double edges[] = {0.0, -0.0, 0.5, -0.5, 1.5, -2.5, 0x1p52, -0x1p52, std::nextafter(0x1p52, 0.0),
                            0x1p52 + 1, 0x1p63, -0x1p63, 1e300, -1e300, 5e-324, -5e-324,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 0.29, -0.29, 4503599627370495.5};
    for (const double metres : edges)
        for (int unit = 0; unit < 4; unit++)
            EXPECT_TRUE(same(metres, units_per_metre[unit])) << metres << " unit " << unit;
}

TEST(UnitConversion, FitsTestsTheIntegerWritten)
{
    EXPECT_TRUE(fits(-0.5, 1.0, u16_limits));
    EXPECT_TRUE(fits(65535.9, 1.0, u16_limits));
    EXPECT_FALSE(fits(65536.0, 1.0, u16_limits));
    EXPECT_FALSE(fits(-1.0, 1.0, u16_limits));
    EXPECT_TRUE(fits(2147483.647, 1000.0, i32_limits));
    EXPECT_FALSE(fits(2147483.648, 1000.0, i32_limits));
    EXPECT_FALSE(fits(1e308, 1000.0, i32_limits)); // the product is infinite
    EXPECT_FALSE(fits(std::nan(""), 1.0, i32_limits));
}

TEST(UnitConversion, IntegersIntoMetres)
{
    std::istringstream in(raster_bytes({379, -1}, 32));
    Grid<double> metres(1, 2);
    read_raster_in_metres(in, "r_m4.raw", 32, 2, metres);
    EXPECT_EQ(metres[0][0], 3.79);
    EXPECT_EQ(metres[0][1], -0.01);
}

TEST(UnitConversion, ScaleAndOffsetApplyToTheCellsThatAreNotTheStoredNodata)
{
    // Stored 8 is 8 x 0.5 - 3 = 1, the nodata value, which is compared as stored: 8 is an
    // elevation, the stored 1 the void.
    Grid<double> cells = testing::make_grid({{8, 1, 10}, {-2, 0, 1.5}});
    apply_scale(cells, 0.5, -3.0, 1.0);
    EXPECT_EQ(cells[0][0], 1.0);
    EXPECT_TRUE(std::isnan(cells[0][1]));
    EXPECT_EQ(cells[0][2], 2.0);
    EXPECT_EQ(cells[1][0], -4.0);
    EXPECT_EQ(cells[1][1], -3.0);
    EXPECT_EQ(cells[1][2], -2.25);
    // Without a nodata, every cell is scaled.
    Grid<double> all = testing::make_grid({{1, 8}});
    apply_scale(all, 0.5, -3.0, std::nullopt);
    EXPECT_EQ(all[0][0], -2.5);
    EXPECT_EQ(all[0][1], 1.0);
}

// On every core, the census of a large grid is the one scan from the first cell on: the same
// extremes (the first of equal ones: +0 before -0), the same count.
TEST(Census, LargeGridsScannedOnEveryCoreAsInOneScan)
{
    std::mt19937_64 random(3);
    std::uniform_int_distribution<int> value(-3, 40);
    Grid<double> g(1500, 800);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = value(random) * 0.5;
    g[0][0] = 0.0;
    for (const int row : {3, 700, 1499}) // the lowest in several runs of rows, as -0 and as +0
        g[row][5] = row == 700 ? 0.0 : -0.0;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            if (g[i][j] < 0)
                g[i][j] = 1.0; // nothing below zero: the lowest is the zeros
    double low = g[0][0], high = g[0][0];
    std::int64_t at_low = 0;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            low = g[i][j] < low ? g[i][j] : low;
            high = g[i][j] > high ? g[i][j] : high;
        }
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            at_low += g[i][j] == low;
    const Census c = take_census(g);
    EXPECT_FALSE(std::signbit(c.min)); // the first cell's +0
    EXPECT_EQ(c.min, low);
    EXPECT_EQ(c.max, high);
    EXPECT_EQ(c.count_at_min, at_low);
    EXPECT_GT(at_low, 3);
    const Range<double> r = range_of(g);
    EXPECT_EQ(r.min, low);
    EXPECT_EQ(r.max, high);
}

// Runs of cells put together as one scan over all of them: a run without cells is passed over,
// the first run's extreme kept among equal ones, the lowest counted in every run that holds it.
TEST(Census, RunsPutTogetherInTurn)
{
    const Extremes none;
    const Extremes all = in_turn({none, {true, -0.0, 3.0, 2}, {true, 0.0, 5.0, 1}, none, {true, 1.0, 9.0, 4}});
    EXPECT_TRUE(all.any);
    EXPECT_TRUE(std::signbit(all.low));
    EXPECT_EQ(all.high, 9.0);
    EXPECT_EQ(all.at_low, 3);
    const Extremes later = in_turn({{true, 2.0, 2.0, 1}, {true, 1.0, 1.0, 1}, {true, 1.0, 4.0, 2}});
    EXPECT_EQ(later.low, 1.0);
    EXPECT_EQ(later.high, 4.0);
    EXPECT_EQ(later.at_low, 3);
    const Extremes empty = in_turn({none, none});
    EXPECT_FALSE(empty.any);
    EXPECT_EQ(empty.at_low, 0);
}

// The elevations of a large grid with voids, on every core, are those of one scan: whole runs of
// rows that hold only voids take no part in the extremes.
TEST(Census, ElevationsOfALargeGridWithVoidsAsInOneScan)
{
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> value(-3, 40);
    Grid<double> g(1500, 800);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            const int v = value(random);
            g[i][j] = i < 900 || v == 40 ? -HUGE_VAL : v == 39 ? std::nan("") : v * 0.5;
        }
    std::int64_t voids = 0, kept = 0, at_low = 0;
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            const double v = g[i][j];
            if (std::isnan(v))
                kept++;
            else if (v == -HUGE_VAL)
                voids++;
            else {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            at_low += g[i][j] == low;
    const ElevationCensus c = take_elevation_census(g);
    EXPECT_TRUE(c.any_elevation);
    EXPECT_EQ(c.min, low);
    EXPECT_EQ(c.max, high);
    EXPECT_EQ(c.count_at_min, at_low);
    EXPECT_EQ(c.voids, voids);
    EXPECT_EQ(c.kept, kept);
    EXPECT_GT(at_low, 3);
    EXPECT_GT(kept, 0);
}

// The census taken in the pass that scales a raster's integers into metres is the census of the
// scaled grid, and the grid is each integer times the factor of its unit.
TEST(Census, TakenWhileScalingAsAfterIt)
{
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> value(-300, 4000);
    Grid<double> integers(1500, 800); // several runs of rows, on every core
    for (int i = 0; i < integers.rows(); i++)
        for (int j = 0; j < integers.cols(); j++)
            integers[i][j] = value(random);
    integers[900][3] = -301; // the lowest, three times, in two runs of rows
    integers[900][4] = -301;
    integers[1400][7] = -301;
    for (int unit = 0; unit < 4; unit++) {
        Grid<double> scaled(1500, 800), scanned(1500, 800);
        for (int i = 0; i < integers.rows(); i++)
            for (int j = 0; j < integers.cols(); j++) {
                scaled[i][j] = integers[i][j];
                scanned[i][j] = integers[i][j] * metres_per_unit[unit];
            }
        const Census c = scale_and_take_census(scaled, metres_per_unit[unit]);
        ASSERT_TRUE(testing::same_bits(scaled, scanned)) << "unit " << unit;
        double high = scanned[0][0];
        for (int i = 0; i < scanned.rows(); i++)
            for (int j = 0; j < scanned.cols(); j++)
                high = std::max(high, scanned[i][j]);
        EXPECT_EQ(c.min, -301 * metres_per_unit[unit]) << "unit " << unit;
        EXPECT_EQ(c.max, high) << "unit " << unit;
        EXPECT_EQ(c.count_at_min, 3) << "unit " << unit;
    }
}

TEST(Census, TrueExtremesFromTheFirstCell)
{
    Grid<double> negative(2, 2);
    negative[0][0] = -5;
    negative[0][1] = -3;
    negative[1][0] = -5;
    negative[1][1] = -4;
    const Census c = take_census(negative);
    EXPECT_EQ(c.min, -5.0);
    EXPECT_EQ(c.max, -3.0);
    EXPECT_EQ(c.count_at_min, 2);

    Grid<double> high(1, 2);
    high[0][0] = 2e7;
    high[0][1] = std::nextafter(2e7, 3e7); // one ulp above the minimum is not at it
    EXPECT_EQ(take_census(high).min, 2e7);
    EXPECT_EQ(take_census(high).count_at_min, 1);

    // A raster's integers, held as the doubles they are, as the dialogue reports their range.
    Grid<double> integers = testing::make_grid({{2000000, 1500000, -7, 2147483647}});
    EXPECT_EQ(range_of(integers).min, -7.0);
    EXPECT_EQ(range_of(integers).max, 2147483647.0);
}

} // namespace
} // namespace karven
