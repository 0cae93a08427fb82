#include "grid_size.h"

#include <gtest/gtest.h>

#include "errors.h"

namespace karven {
namespace {

// The rows and columns of an ASCII grid's header, of a descriptor and of an answer: a whole number
// above 0 within the range of int, quoted as the file's reader shows it when it is not.
TEST(Dimension, WholeNumberAboveZeroWithinTheRangeOfInt)
{
    const struct {
        const char *token;
        int value; // 0: refused
    } cases[] = {{"1", 1},   {"+7", 7},   {"007", 7},         {"2147483647", 2147483647}, {"0", 0},
                 {"-4", 0},  {"3.5", 0},  {"2147483648", 0},  {"1e3", 0},                 {"", 0},
                 {"two", 0}, {"-0", 0},   {"99999999999999999999", 0}};
    for (const auto &c : cases) {
        if (c.value != 0) {
            EXPECT_EQ(read_dimension(c.token, "dem/a_m2.txt", 3, "the number of lines", c.token), c.value) << c.token;
            continue;
        }
        try {
            read_dimension(c.token, "dem/a_m2.txt", 3, "the number of lines", "shown");
            ADD_FAILURE() << c.token;
        } catch (const FormatError &e) {
            EXPECT_STREQ(e.what(), "dem/a_m2.txt: line 3: the number of lines is 'shown', not a whole number above 0 "
                                   "within the range of int")
                << c.token;
        }
    }
    EXPECT_TRUE(is_dimension(1));
    EXPECT_TRUE(is_dimension(2147483647));
    EXPECT_FALSE(is_dimension(0));
    EXPECT_FALSE(is_dimension(-1));
    EXPECT_FALSE(is_dimension(2147483648));
}

// The least grid both programs and the Python module fill is 2 x 2; a single row or column is
// refused, naming the DEM.
TEST(FillableSize, LeastGridIsTwoLinesAndTwoColumns)
{
    const struct {
        int rows;
        int cols;
        const char *message; // null: fillable
    } cases[] = {
        {2, 2, nullptr},
        {2, 3000, nullptr},
        {1, 3, "dem/a.asc: the DEM has 1 lines and 3 columns; pits can be filled only in a DEM of at least 2 "
               "lines and 2 columns"},
        {4, 1, "dem/a.asc: the DEM has 4 lines and 1 columns; pits can be filled only in a DEM of at least 2 "
               "lines and 2 columns"},
        {1, 1, "dem/a.asc: the DEM has 1 lines and 1 columns; pits can be filled only in a DEM of at least 2 "
               "lines and 2 columns"},
    };
    for (const auto &c : cases) {
        if (c.message == nullptr) {
            EXPECT_NO_THROW(require_fillable(c.rows, c.cols, "dem/a.asc")) << c.rows << " x " << c.cols;
            EXPECT_FALSE(too_small_to_fill(c.rows, c.cols)) << c.rows << " x " << c.cols;
            continue;
        }
        EXPECT_EQ("dem/a.asc: " + too_small_to_fill(c.rows, c.cols).value_or(""), c.message);
        try {
            require_fillable(c.rows, c.cols, "dem/a.asc");
            ADD_FAILURE() << c.rows << " x " << c.cols;
        } catch (const FormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// An array's sides may lie beyond the range of int.
TEST(FillableSize, SidesBeyondIntAreToldWhole)
{
    EXPECT_EQ(too_small_to_fill(1, 3000000000), "the DEM has 1 lines and 3000000000 columns; pits can be filled only "
                                                 "in a DEM of at least 2 lines and 2 columns");
    EXPECT_FALSE(too_small_to_fill(3000000000, 2));
}

} // namespace
} // namespace karven
