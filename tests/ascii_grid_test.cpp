/*
 * Tests read_ascii_grid and write_ascii_grid on texts held in memory. Reading is checked for both
 * ways a header is understood, by the names of its keywords or by the position of its values, then
 * for the cells, for NaN cells as voids or as errors, and for the exact message of each refusal.
 * read_text is the way in for the reading tests, and error_of turns a refusal into a string that
 * can be compared. Writing is checked against literal text, against snprintf, and by reading the
 * output back.
 */
#include "ascii_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "errors.h"
#include "grid_helpers.h"

namespace karven {
namespace {

using testing::Rows;
using testing::rows_of;

// The text's length is passed as the size of the file, which lets the reader refuse a header that
// promises more cells than the file could hold. The path given here is the one that opens each
// expected message.
AsciiGrid read_text(const std::string &text, const RowProgress &progress = {},
                    NanCells nan_cells = NanCells::refused)
{
    std::istringstream in(text);
    return read_ascii_grid(in, "dem/site1.asc", progress, text.size(), worker_count(), nan_cells);
}

// Returns "no error" when the text is read without complaint, so a test expecting a message fails
// with a readable difference. Exceptions other than FormatError pass through.
std::string error_of(const std::string &text)
{
    try {
        read_text(text);
    } catch (const FormatError &e) {
        return e.what();
    }
    return "no error";
}

const std::string header = "ncols 3\nnrows 2\nxllcorner 100.5\nyllcorner 200\ncellsize 0.5\nNODATA_value -9999\n";

TEST(ReadAsciiGrid, TakesEachHeaderValueByItsPosition)
{
    // The keywords "whatever" and "x" are unknown, so the whole header goes by position. XLLCENTER
    // then has no meaning: 100.5 stays as it is, where a header read by name would give 100.5 -
    // 0.5 / 2 = 100.25.
    const AsciiGrid g = read_text("NCOLS 3 NROWS 2 XLLCENTER 100.5 whatever 200\nCELLSIZE\n0.5 x -9999\n1 2 3 4 5 6");
    EXPECT_EQ(g.header.nb_col, 3);
    EXPECT_EQ(g.header.nb_lig, 2);
    EXPECT_EQ(g.header.x_min, 100.5);
    EXPECT_EQ(g.header.y_min, 200.0);
    EXPECT_EQ(g.header.cell_size, 0.5);
    EXPECT_EQ(g.header.nodata, -9999.0);
    EXPECT_EQ(rows_of(g.cells), (Rows{{1, 2, 3}, {4, 5, 6}}));
}

TEST(ReadAsciiGrid, LineBreaksCarryNoMeaning)
{
    const Rows expected{{1.25, -2, 3e2}, {4, 0.5, 6}};
    // The same six values with a final line break, with none, and with breaks in the middle of
    // rows; .5, +.5 and 6. are spellings the reader must accept as well.
    for (const std::string body : {"1.25 -2 3e2\n4 .5 6\n", "1.25 -2 3e2 4 .5 6", "1.25\t-2\r\n3e2\r\n4\r\n+.5 6.\r\n"}) {
        const AsciiGrid g = read_text(header + body);
        EXPECT_EQ(rows_of(g.cells), expected) << body;
    }
    std::string crlf = header;
    // Resumes at p + 2, past both characters of the new line ending. From p + 1 it would find the
    // same line feed again and never finish.
    for (std::size_t p = crlf.find('\n'); p != std::string::npos; p = crlf.find('\n', p + 2))
        crlf.replace(p, 1, "\r\n");
    EXPECT_EQ(rows_of(read_text(crlf + "1.25 -2 3e2\r\n4 0.5 6\r\n").cells), expected);
}

TEST(ReadAsciiGrid, HeaderWithoutNodataPairStartsTheBodyAtTheSixthToken)
{
    // After five pairs the next token is a number, so it is the first cell and not a sixth
    // keyword. The nodata value is then 0.
    const AsciiGrid g = read_text("ncols 3\nnrows 2\nxllcorner 1\nyllcorner 2\ncellsize 1\n1 2 3\n4 5 6\n");
    EXPECT_EQ(g.header.nodata, 0.0);
    EXPECT_EQ(rows_of(g.cells), (Rows{{1, 2, 3}, {4, 5, 6}}));
}

TEST(ReadAsciiGrid, NodataMayBeAnythingStrtodReads)
{
    // Unlike the corners and the cell size, the nodata value need not be finite.
    EXPECT_TRUE(std::isnan(read_text("ncols 2 nrows 2 x 0 y 0 c 1 nodata nan 1 2 3 4").header.nodata));
    EXPECT_EQ(read_text("ncols 2 nrows 2 x 0 y 0 c 1 nodata -inf 1 2 3 4").header.nodata, -HUGE_VAL);
}

TEST(ReadAsciiGrid, TokensAfterTheLastCellAreIgnored)
{
    // Reading ends with the sixth cell, so "seven" is never taken for a bad value.
    EXPECT_EQ(rows_of(read_text(header + "1 2 3 4 5 6 seven 8").cells), (Rows{{1, 2, 3}, {4, 5, 6}}));
}

TEST(ReadAsciiGrid, KeywordsOfAnyLengthAreSkipped)
{
    // The long keyword is not a known one, so its value counts as the first by position, the
    // number of columns.
    const std::string keyword(200000, 'k');
    EXPECT_EQ(read_text(keyword + " 2 nrows 2 x 0 y 0 c 1 n 0 1 2 3 4").header.nb_col, 2);
}

// Headers whose pairs are all known keywords are read by name, whatever their order and case.
TEST(ReadAsciiGrid, KnownKeywordsAreReadByName)
{
    // The expected headers are in the order columns, rows, x, y, cell size, nodata, whether nodata
    // was given. A centre is moved by half a cell to the corner: in Centres 1005 - 10 / 2 = 1000,
    // and in AnyOrderAnyCase x is 6 - 4 / 2 = 4 while y, given as a corner, stays 5. Equal dx and
    // dy stand for the cell size.
    const struct {
        const char *name;
        std::string text;
        AsciiHeader header;
        Rows cells;
    } cases[] = {
        {"Centres", "ncols 2\nnrows 2\nxllcenter 1005\nyllcenter 2005\ncellsize 10\nNODATA_value -9999\n1 2 3 4",
         {2, 2, 1000, 2000, 10, -9999, true}, {{1, 2}, {3, 4}}},
        {"RowsBeforeColumns", "nrows 3\nncols 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3 4 5 6",
         {2, 3, 0, 0, 1, -9999, true}, {{1, 2}, {3, 4}, {5, 6}}},
        {"EqualSides", "ncols 2\nnrows 2\nxllcorner 7\nyllcorner 8\ndx 0.5\ndy 0.5\nNODATA_value -9999\n1 2 3 4",
         {2, 2, 7, 8, 0.5, -9999, true}, {{1, 2}, {3, 4}}},
        {"SidesWithoutNodata", "ncols 2\nnrows 2\nxllcorner 7\nyllcorner 8\ndx 2\ndy 2\n1 2 3 4",
         {2, 2, 7, 8, 2, 0, false}, {{1, 2}, {3, 4}}},
        {"AnyOrderAnyCase", "NODATA_VALUE -1 CellSize 4 YLLCORNER 5 XllCenter 6 NROWS 2 Ncols 2\n1 2 3 4",
         {2, 2, 4, 5, 4, -1, true}, {{1, 2}, {3, 4}}},
    };
    for (const auto &c : cases) {
        const AsciiGrid g = read_text(c.text);
        EXPECT_EQ(g.header.nb_col, c.header.nb_col) << c.name;
        EXPECT_EQ(g.header.nb_lig, c.header.nb_lig) << c.name;
        EXPECT_EQ(g.header.x_min, c.header.x_min) << c.name;
        EXPECT_EQ(g.header.y_min, c.header.y_min) << c.name;
        EXPECT_EQ(g.header.cell_size, c.header.cell_size) << c.name;
        EXPECT_EQ(g.header.nodata, c.header.nodata) << c.name;
        // Tells a missing nodata line from one that gives 0, since the nodata value is 0 in both.
        EXPECT_EQ(g.header.has_nodata, c.header.has_nodata) << c.name;
        EXPECT_EQ(rows_of(g.cells), c.cells) << c.name;
    }
}

// A keyword twice, or an unknown one, and the header is read by position as it always was.
TEST(ReadAsciiGrid, OtherHeadersAreReadByPosition)
{
    // The second ncols stands where the rows are expected, so the grid has 2 columns and 3 rows
    // and needs all six values.
    const AsciiGrid twice = read_text("ncols 2\nncols 3\nxllcenter 1\nyllcorner 2\ncellsize 1\nnodata_value 0\n1 2 3 4 5 6");
    EXPECT_EQ(twice.header.nb_col, 2);
    EXPECT_EQ(twice.header.nb_lig, 3);
    EXPECT_EQ(twice.header.x_min, 1.0); // by position, a centre is taken as the corner
    EXPECT_EQ(error_of("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\ndx 1\n2 3 4"),
              "dem/site1.asc: line 7: the value 'dx' of row 0, column 0 is not a finite decimal number");
}

TEST(ReadAsciiGrid, ReportsEveryHundredthRow)
{
    // The keywords x, y, c and n are unknown, so this header is read by position. The last 50 rows
    // bring no report of their own.
    std::string text = "ncols 1\nnrows 250\nx 0\ny 0\nc 1\nn 0\n";
    for (int i = 0; i < 250; i++)
        text += "1\n";
    std::vector<int> rows;
    read_text(text, [&](int row) { rows.push_back(row); });
    EXPECT_EQ(rows, (std::vector<int>{100, 200}));
}

// The cells row by row, "nan" for a NaN: "nan 2 | 3 4".
std::string cells_shown(const Grid<double> &cells)
{
    // std::to_string writes six decimals, so 1.5 is shown as 1.500000. The sign of a NaN is
    // dropped: -nan and +NAN both appear as nan.
    std::ostringstream text;
    for (int i = 0; i < cells.rows(); i++)
        for (int j = 0; j < cells.cols(); j++)
            text << (j > 0 ? " " : i > 0 ? " | " : "") << (std::isnan(cells[i][j]) ? "nan" : std::to_string(cells[i][j]));
    return text.str();
}

// How karven-fill reads a NaN cell, and karven: a void against a value that is not a number.
TEST(ReadAsciiGrid, NanCellsAreVoidsOnlyWhenAsked)
{
    // With NanCells::refused, a nan right after five pairs is no number and so passes for a sixth
    // keyword. In FirstOfAHeaderByName it takes the 2 as its value, and only 3 and 4 remain as
    // cells: hence the message about 2 of 4 values rather than one about a bad value.
    const struct {
        const char *name;
        std::string text;
        std::string voids;   // the cells, or the message, with NanCells::voids
        std::string refused; // the same with NanCells::refused
    } cases[] = {
        // As gdal_translate -of AAIGrid writes a Float32 GeoTIFF whose nodata is NaN.
        {"WrittenByGdal",
         "ncols        2\nnrows        2\nxllcorner    0.000000000000\nyllcorner    0.000000000000\n"
         "cellsize     10.000000000000\nNODATA_value  nan\n 1.5 2\n nan 4\n",
         "1.500000 2.000000 | nan 4.000000",
         "dem/site1.asc: line 8: the value 'nan' of row 1, column 0 is not a finite decimal number"},
        {"AnyCaseAnySign", "ncols 2 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 nodata_value -9999\n1 NaN\n-nan +NAN\n",
         "1.000000 nan | nan nan",
         "dem/site1.asc: line 2: the value 'NaN' of row 0, column 1 is not a finite decimal number"},
        // A header read by name ends at the first value, a NaN too: the centre stays a centre.
        {"FirstOfAHeaderByName", "ncols 2\nnrows 2\nxllcenter 1005\nyllcenter 2005\ncellsize 10\nnan 2\n3 4\n",
         "nan 2.000000 | 3.000000 4.000000",
         "dem/site1.asc: the grid ends after 2 of the 4 values that nrows x ncols call for"},
        // Without its nodata line, a header read by position ends at a NaN too.
        {"FirstAfterFivePairs", "ncols 2\nnrows 2\nx 0\ny 0\nc 1\nnan 2\n3 4\n", "nan 2.000000 | 3.000000 4.000000",
         "dem/site1.asc: the grid ends after 2 of the 4 values that nrows x ncols call for"},
        {"InfinityIsNoVoid", "ncols 2 nrows 2 x 0 y 0 c 1 n 0\n1 2\n-inf 4\n",
         "dem/site1.asc: line 3: the value '-inf' of row 1, column 0 is not a finite decimal number",
         "dem/site1.asc: line 3: the value '-inf' of row 1, column 0 is not a finite decimal number"},
        {"NanWithMore", "ncols 2 nrows 2 x 0 y 0 c 1 n 0\n1 2\n3 nan(1)\n",
         "dem/site1.asc: line 3: the value 'nan(1)' of row 1, column 1 is not a finite decimal number",
         "dem/site1.asc: line 3: the value 'nan(1)' of row 1, column 1 is not a finite decimal number"},
    };
    // Each text is read both ways, and the result is either the cells as text or the message, so
    // one comparison serves for success and refusal alike.
    for (const auto &c : cases)
        for (const NanCells nan_cells : {NanCells::voids, NanCells::refused}) {
            std::string got;
            try {
                got = cells_shown(read_text(c.text, {}, nan_cells).cells);
            } catch (const FormatError &e) {
                got = e.what();
            }
            EXPECT_EQ(got, nan_cells == NanCells::voids ? c.voids : c.refused) << c.name;
        }
    // The table compares cells only, so the header of this case is checked here: read by name, the
    // centre 1005 becomes the corner 1005 - 5 = 1000, and the nan did not count as a nodata line.
    const AsciiGrid by_name =
        read_text("ncols 2\nnrows 2\nxllcenter 1005\nyllcenter 2005\ncellsize 10\nnan 2\n3 4\n", {}, NanCells::voids);
    EXPECT_EQ(by_name.header.x_min, 1000.0);
    EXPECT_EQ(by_name.header.y_min, 2000.0);
    EXPECT_FALSE(by_name.header.has_nodata);
}

// One text that must be refused, with the whole message expected, so a change of wording in the
// reader shows up here.
struct BadGrid {
    const char *name;
    std::string text;
    std::string message;
};

// GoogleTest finds this overload by the type's namespace and prints the name alone. The texts
// themselves hold control characters and even a zero byte.
void PrintTo(const BadGrid &bad, std::ostream *os) { *os << bad.name; }

class MalformedAsciiGrid : public ::testing::TestWithParam<BadGrid> {};

TEST_P(MalformedAsciiGrid, IsRefusedWithItsFileLineAndValue)
{
    // A text that is wrongly accepted gives "no error" here, which matches none of the messages.
    EXPECT_EQ(error_of(GetParam().text), GetParam().message);
}

// The rest of a valid header and four cells, to follow a line for the columns and one for the
// rows; a case built on it is therefore wrong only in what it puts first.
const std::string tail = "xllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3 4\n";

// Some cases sit just past a limit. 2147483648 is one more than the largest int. In
// FarEdgeOverflows the far edge is 1e308 + 2 * 1e308, beyond the largest double of about 1.8e308;
// in the centre case -1.7e308 - 0.85e308 falls below the lowest. Control characters must come out
// escaped, so that a message cannot steer the terminal showing it. The zero byte is added as a
// character because a string built from a literal would end at it. The last header asks for 1e16
// cells, which 51 bytes cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAsciiGrid,
    ::testing::Values(
        BadGrid{"FractionalColumns", "ncols 3.5\nnrows 2\n" + tail,
                "dem/site1.asc: line 1: ncols is '3.5', not a whole number above 0 within the range of int"},
        BadGrid{"ZeroRows", "ncols 2\nnrows 0\n" + tail,
                "dem/site1.asc: line 2: nrows is '0', not a whole number above 0 within the range of int"},
        BadGrid{"RowsBeyondInt", "ncols 2\nnrows 2147483648\n" + tail,
                "dem/site1.asc: line 2: nrows is '2147483648', not a whole number above 0 within the range of int"},
        BadGrid{"CornerNotANumber", "ncols 2\nnrows 2\nxllcorner east\nyllcorner 0\ncellsize 1\nn 0\n1 2 3 4",
                "dem/site1.asc: line 3: xllcorner is 'east', not a finite decimal number"},
        BadGrid{"CellSizeInfinite", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize inf\nn 0\n1 2 3 4",
                "dem/site1.asc: line 5: cellsize is 'inf', not a finite decimal number"},
        BadGrid{"NodataNotANumber", "ncols 2\nnrows 2\nx 0\ny 0\nc 1\nnodata_value none\n1 2 3 4",
                "dem/site1.asc: line 6: nodata_value is 'none', not a number"},
        BadGrid{"HeaderCutShort", "ncols 2\nnrows 2\nxllcorner",
                "dem/site1.asc: the file ends before the value of xllcorner"},
        BadGrid{"CellNan", "ncols 2\nnrows 2\n" + std::string("x 0\ny 0\nc 1\nn 0\n1 2\nnan 4\n"),
                "dem/site1.asc: line 8: the value 'nan' of row 1, column 0 is not a finite decimal number"},
        BadGrid{"CellHexadecimal", "ncols 2\nnrows 2\nx 0\ny 0\nc 1\nn 0\n1 0x2 3 4",
                "dem/site1.asc: line 7: the value '0x2' of row 0, column 1 is not a finite decimal number"},
        BadGrid{"CellOverflows", "ncols 2\nnrows 2\nx 0\ny 0\nc 1\nn 0\n1 2 3 1e999",
                "dem/site1.asc: line 7: the value '1e999' of row 1, column 1 is not a finite decimal number"},
        BadGrid{"TooFewCells", "ncols 2\nnrows 2\nx 0\ny 0\nc 1\nn 0\n1 2 3                       ",
                "dem/site1.asc: the grid ends after 3 of the 4 values that nrows x ncols call for"},
        BadGrid{"CellsNotSquare", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 0.5\ndy 0.25\n1 2 3 4",
                "dem/site1.asc: line 6: the cells are 0.5 wide (dx) and 0.25 high (dy): karven needs square cells"},
        BadGrid{"NamedColumnsNotANumber", "nrows 2\nncols two\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4",
                "dem/site1.asc: line 2: ncols is 'two', not a whole number above 0 within the range of int"},
        BadGrid{"CellSizeNegative", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize -1\nn 0\n1 2 3 4",
                "dem/site1.asc: line 5: cellsize is '-1', not a finite decimal number of 0 or more"},
        BadGrid{"NamedCellSizeNegative", "nrows 2\nncols 2\nxllcorner 0\nyllcorner 0\ncellsize -0.5\n1 2 3 4",
                "dem/site1.asc: line 5: cellsize is '-0.5', not a finite decimal number of 0 or more"},
        BadGrid{"CellSidesNegative", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ndx -1\ndy -1\n1 2 3 4",
                "dem/site1.asc: line 5: dx is '-1', not a finite decimal number of 0 or more"},
        BadGrid{"FarEdgeOverflows", "ncols 2\nnrows 2\nxllcorner 1e308\nyllcorner 0\ncellsize 1e308\nn 0\n1 2 3 4",
                "dem/site1.asc: the corner (1e+308, 0) and the cell size 1e+308 put the grid's edges beyond the range "
                "of numbers"},
        BadGrid{"CentreHalfACellBelowTheLowestNumber",
                "ncols 2\nnrows 2\nxllcenter -1.7e308\nyllcorner 0\ncellsize 1.7e308\n1 2 3 4",
                "dem/site1.asc: the corner (-inf, 0) and the cell size 1.7e+308 put the grid's edges beyond the range "
                "of numbers"},
        BadGrid{"ControlCharactersAndZeroInAValue",
                std::string("ncols 2\x1b[2J") + '\0' + "x\nnrows 2\n" + tail,
                "dem/site1.asc: line 1: ncols is '2\\x1b[2J\\x00x', not a whole number above 0 within the range of "
                "int"},
        BadGrid{"ControlCharactersInACell", "ncols 2\nnrows 2\nx 0\ny 0\nc 1\nn 0\n1 2 3 \x1b]0;owned\x07",
                "dem/site1.asc: line 7: the value '\\x1b]0;owned\\x07' of row 1, column 1 is not a finite decimal "
                "number"},
        BadGrid{"FileTooShortForItsHeader", "ncols 100000000\nnrows 100000000\nx 0\ny 0\nc 1\nn 0\n1 2",
                "dem/site1.asc: the file is too short to hold nrows x ncols = 10000000000000000 values (51 bytes)"}),
    [](const ::testing::TestParamInfo<BadGrid> &bad) { return std::string(bad.param.name); });

TEST(WriteAsciiGrid, HeaderThenOneLineOfTabbedValues)
{
    // Values that rounding to six decimals treats differently: 0.0000005 is stored slightly below
    // that number and so prints as 0.000000, two thirds rounds up in its last digit, and -0.0
    // keeps its sign.
    Grid<double> g = testing::make_grid({{1.5, -2, 0.0000005}, {1e6, -0.0, 2.0 / 3}});
    StringSink sink;
    write_ascii_grid(sink, g, 321606, 4297698.25, 2);
    // A tab follows each value, the last one too, and no line break separates the rows; the reader
    // can cope because it counts values, not lines.
    EXPECT_EQ(sink.text, "ncols 3\nnrows 2\nxllcorner 321606.000000\nyllcorner 4297698.250000\ncellsize 2.000000\n"
                         "nodata_value -9999.9999\n"
                         "1.500000\t-2.000000\t0.000000\t1000000.000000\t-0.000000\t0.666667\t");
}

TEST(WriteAsciiGrid, HeaderNumbersKeepTheirPrecision)
{
    const Grid<double> g = testing::make_grid({{1, 2}, {3, 4}});
    StringSink one_second;
    // Six decimals would turn this cell size into 0.000278 and shift the far edge of a large grid.
    // More digits are written where the number needs them, and six decimals where it does not, as
    // in 38.500000.
    write_ascii_grid(one_second, g, -77.000138888889, 38.5, 0.000277777778);
    EXPECT_TRUE(one_second.text.starts_with(
        "ncols 2\nnrows 2\nxllcorner -77.000138888889\nyllcorner 38.500000\ncellsize 0.000277777778\n"));
    StringSink tiny;
    // At six decimals this cell size would be written as 0.000000, a cell of no width.
    write_ascii_grid(tiny, g, 0.1, 1e15, 0.0000004);
    EXPECT_TRUE(tiny.text.starts_with(
        "ncols 2\nnrows 2\nxllcorner 0.100000\nyllcorner 1000000000000000.000000\ncellsize 0.0000004\n"))
        << tiny.text;
    // Exact equality: the digits written are enough to get the same doubles back.
    const AsciiGrid back = read_text(one_second.text);
    EXPECT_EQ(back.header.cell_size, 0.000277777778);
    EXPECT_EQ(back.header.x_min, -77.000138888889);
}

TEST(WriteAsciiGrid, ManyThreadsWriteWhatPrintfWould)
{
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> metres(-50.0, 3000.0);
    Grid<double> g(1100, 1000);
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++)
            g[i][j] = rng() % 1000 == 0 ? std::ldexp(metres(rng), 900) : metres(rng) / 3;
    g[0][0] = -0.0;
    StringSink one, many;
    write_ascii_grid(one, g, 1, 2, 3, 1);
    write_ascii_grid(many, g, 1, 2, 3, 7);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of several megabytes.
    EXPECT_TRUE(one.text == many.text);
    std::string expected = "ncols 1000\nnrows 1100\nxllcorner 1.000000\nyllcorner 2.000000\ncellsize 3.000000\n"
                           "nodata_value -9999.9999\n";
    // Room for any double in this format: the largest has 309 digits before the point, and sign,
    // point, decimals, tab and end mark add ten more.
    char cell[400];
    for (int i = 0; i < g.rows(); i++)
        for (int j = 0; j < g.cols(); j++) {
            // The expected text is built cell by cell with the C library, independently of the
            // writer.
            std::snprintf(cell, sizeof cell, "%lf\t", g[i][j]);
            expected += cell;
        }
    EXPECT_TRUE(many.text == expected);
}

TEST(WriteAsciiGrid, ReadsBackRoundedToSixDecimals)
{
    // Two values have a seventh decimal, which is lost in the file: 1.1234567 comes back as
    // 1.123457 and 4.0000004 as 4. The others come back unchanged.
    Grid<double> g = testing::make_grid({{1.1234567, 2}, {3, 4.0000004}});
    StringSink sink;
    write_ascii_grid(sink, g, 1, 2, 0.5);
    const AsciiGrid back = read_text(sink.text);
    EXPECT_EQ(rows_of(back.cells), (Rows{{1.123457, 2}, {3, 4}}));
    EXPECT_EQ(back.header.cell_size, 0.5);
}

} // namespace
} // namespace karven
