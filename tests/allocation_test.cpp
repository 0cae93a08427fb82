#include "gridalloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "errors.h"
#include "grid.h"
#include "release_notice.h"

namespace {

// The two functions are template arguments, so a mismatched pair of allocator and element type
// does not compile. Make takes columns before rows; Release takes the rows alone.
template <class T, T **(*Make)(int, int), void (*Release)(T **, int)>
struct MatrixKind {
    using Element = T;
    static T **make(int cols, int rows) { return Make(cols, rows); }
    static void release(T **m, int rows) { Release(m, rows); }
};

template <class Kind>
class Matrix : public ::testing::Test {};

using MatrixKinds = ::testing::Types<MatrixKind<float, fmatrice, frfmatrice>,
                                     MatrixKind<unsigned char, ucmatrice, frucmatrice>,
                                     MatrixKind<unsigned short, usmatrice, frusmatrice>,
                                     MatrixKind<short, smatrice, frsmatrice>, MatrixKind<int, imatrice, frimatrice>,
                                     MatrixKind<double, dmatrice, frdmatrice>,
                                     MatrixKind<long double, ldmatrice, frldmatrice>>;
TYPED_TEST_SUITE(Matrix, MatrixKinds);

// The order of the arguments is part of the test: with 3 columns and 2 rows, m[1][2] exists, and
// it would lie outside a matrix built the other way round.
TYPED_TEST(Matrix, RowsOfZeroElementsColumnsFirst)
{
    using T = typename TypeParam::Element;
    // An empty handler, so that the unsigned short kind does not stop for a key when its matrix is
    // released.
    karven::ReleaseNoticeScope quiet([](int) {});
    T **m = TypeParam::make(3, 2); // 3 columns, 2 rows
    ASSERT_NE(m, nullptr);
    // Comparing bytes is stricter than comparing values: -0.0 equals 0 but has a bit set, and the
    // padding of a long double counts too.
    const std::vector<unsigned char> zeros(3 * sizeof(T), 0);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(std::memcmp(m[i], zeros.data(), zeros.size()), 0);
    m[1][2] = T(7); // the last element of the second row is there to be written
    EXPECT_EQ(m[1][2], T(7));
    TypeParam::release(m, 2);
}

TYPED_TEST(Matrix, RefusesEmptyNegativeAndOversizedRequests)
{
    EXPECT_EQ(TypeParam::make(4, 0), nullptr);
    EXPECT_EQ(TypeParam::make(0, 3), nullptr);
    EXPECT_EQ(TypeParam::make(-1, 3), nullptr);
    EXPECT_EQ(TypeParam::make(3, -1), nullptr);
    // The product of two INT_MIN is positive, so a check of the product's sign alone would let
    // this request through.
    EXPECT_EQ(TypeParam::make(INT_MIN, INT_MIN), nullptr);
}

TEST(Matrix, OnlyTheSixteenBitReleaseShowsItsNoticeAndWaitsBeforeReleasing)
{
    std::vector<int> notices;
    // Two columns and five rows, so m[4][1] is the last element.
    unsigned short **m = usmatrice(2, 5);
    m[4][1] = 42;
    {
        // Runs inside frusmatrice; reading the element here shows that nothing has been freed yet.
        karven::ReleaseNoticeScope record([&](int nb_lig) {
            // The matrix must still be whole while the user is asked for a key.
            EXPECT_EQ(m[4][1], 42);
            notices.push_back(nb_lig);
        });
        frusmatrice(m, 5);
        int **other = imatrice(2, 5);
        frimatrice(other, 5);
        short **s = smatrice(2, 5);
        frsmatrice(s, 5);
    }
    // One entry holding the row count, 5: the int and short releases, made under the same
    // recorder, added none.
    EXPECT_EQ(notices, std::vector<int>{5});
}

TEST(Matrix, LongDoubleRowsHoldTheirElements)
{
    long double **m = ldmatrice(4, 1);
    ASSERT_NE(m, nullptr);
    // A third has no exact binary form, so where long double is wider than double, an element kept
    // as a double would fail the exact comparison below.
    for (int j = 0; j < 4; j++)
        m[0][j] = 1.0L / 3 + j;
    EXPECT_EQ(m[0][3], 1.0L / 3 + 3);
    frldmatrice(m, 1);
}

template <class T, T *(*Make)(int), void (*Release)(T *)>
struct VectorKind {
    using Element = T;
    static T *make(int n) { return Make(n); }
    static void release(T *v) { Release(v); }
};

template <class Kind>
class Vector : public ::testing::Test {};

using VectorKinds = ::testing::Types<VectorKind<unsigned char, ucvecteur, frucvecteur>,
                                     VectorKind<unsigned short, usvecteur, frusvecteur>,
                                     VectorKind<short, svecteur, frsvecteur>, VectorKind<int, ivecteur, frivecteur>,
                                     VectorKind<double, dvecteur, frdvecteur>, VectorKind<float, fvecteur, frfvecteur>>;
TYPED_TEST_SUITE(Vector, VectorKinds);

TYPED_TEST(Vector, ZeroFilledOrNull)
{
    using T = typename TypeParam::Element;
    T *v = TypeParam::make(5);
    ASSERT_NE(v, nullptr);
    for (int j = 0; j < 5; j++)
        EXPECT_EQ(v[j], T(0));
    TypeParam::release(v);
    // A length of zero or less gives null, as with the matrices.
    EXPECT_EQ(TypeParam::make(0), nullptr);
    EXPECT_EQ(TypeParam::make(-3), nullptr);
}

} // namespace

// The program's grids: zero-filled whatever the way their pages first come in, rows of their own
// that do not overlap, and a clear error when a grid cannot be had.
struct GridCase {
    // Becomes the last part of the test's name, where GoogleTest accepts no spaces or punctuation.
    const char *name;
    int rows;
    int cols;
    karven::FirstTouch touch;
};

class GridStorage : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridStorage, ZeroFilledRowsOfTheirOwn)
{
    const GridCase c = GetParam();
    karven::Grid<double> g(c.rows, c.cols, c.touch);
    ASSERT_EQ(g.rows(), c.rows);
    ASSERT_EQ(g.cols(), c.cols);
    const std::vector<unsigned char> zeros(sizeof(double) * static_cast<std::size_t>(c.cols), 0);
    for (int i = 0; i < c.rows; i++)
        ASSERT_EQ(std::memcmp(g[i], zeros.data(), zeros.size()), 0) << "row " << i; // +0.0 in every cell
    // Each row written with its own number; every cell read back holds its row's.
    for (int i = 0; i < c.rows; i++)
        for (int j = 0; j < c.cols; j++)
            g[i][j] = i + 1;
    // Read only after all rows are written: a row sharing memory with a later one would now show
    // the later number.
    for (int i = 0; i < c.rows; i++)
        for (int j = 0; j < c.cols; j++)
            ASSERT_EQ(g[i][j], i + 1) << i << ", " << j;
}

// With 8-byte doubles, the tile takes 8.8 MB and the large grids 33.6 MB each. The large ones
// differ in shape: rows of 16,000 bytes in one, of 560,000 bytes in the other.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GridStorage,
    ::testing::Values(GridCase{"OneCell", 1, 1, karven::FirstTouch::at_once},
                      GridCase{"ShortRowsFromTheHeap", 7, 3, karven::FirstTouch::at_once},
                      GridCase{"ATileFromTheHeap", 1100, 1000, karven::FirstTouch::by_the_reader},
                      GridCase{"ShortRowsOfALargeGridOnEveryCore", 2100, 2000, karven::FirstTouch::at_once},
                      GridCase{"ShortRowsOfALargeGridLeftToTheReader", 2100, 2000, karven::FirstTouch::by_the_reader},
                      GridCase{"LongRowsOnEveryCore", 60, 70000, karven::FirstTouch::at_once}),
    [](const ::testing::TestParamInfo<GridCase> &c) { return std::string(c.param.name); });

TEST(GridStorage, NoGridOfNoCellsOrMoreThanMemoryHolds)
{
    EXPECT_THROW(karven::Grid<double>(0, 5), karven::AllocationError);
    EXPECT_THROW(karven::Grid<double>(5, 0), karven::AllocationError);
    EXPECT_THROW(karven::Grid<double>(-1, 5), karven::AllocationError);
    try {
        // About 4.6e18 cells: at 8 bytes or more each, the byte count no longer fits in 64 bits,
        // so the size has to be refused before a multiplication wraps round to a small number.
        karven::Grid<long double> huge(INT_MAX, INT_MAX);
        FAIL() << "a grid larger than any byte count was made";
    } catch (const karven::AllocationError &e) {
        EXPECT_STREQ(e.what(), "not enough memory for a grid of 2147483647 rows and 2147483647 columns");
    }
}

// A grid's rows are the library's, given back by the release function of its type: only a grid of
// 16-bit cells shows the notice, once, with its row count, and a grid over rows it borrows gives
// nothing back.
TEST(GridStorage, RowsGoBackThroughTheLibrarysRelease)
{
    std::vector<int> notices;
    karven::ReleaseNoticeScope record([&](int nb_lig) { notices.push_back(nb_lig); });
    {
        karven::Grid<unsigned short> staging(5, 3);
        karven::Grid<double> working(4, 3);
        karven::Grid<int> integers(6, 2);
        unsigned short **rows = usmatrice(3, 7);
        const karven::Grid<unsigned short> borrowed = karven::Grid<unsigned short>::borrowing(rows, 7, 3);
        EXPECT_EQ(notices, std::vector<int>{});
        karven::Grid<unsigned short> moved = std::move(staging);
        EXPECT_EQ(notices, std::vector<int>{}); // a move gives nothing back
        frusmatrice(rows, 7);
    }
    EXPECT_EQ(notices, (std::vector<int>{7, 5}));
}

// Where no program installed a notice (karven-fill, the Python module), a release of 16-bit rows
// says nothing and waits for nothing.
TEST(GridStorage, WithoutANoticeTheSixteenBitReleaseIsSilent)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        const karven::Grid<unsigned short> staging(5, 3);
    }
    frusmatrice(usmatrice(3, 2), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
