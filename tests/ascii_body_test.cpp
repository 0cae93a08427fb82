/*
 * Reads generated grid bodies with read_ascii_body and holds the results against strtod, bit for
 * bit. random_body makes a text together with the values expected from it; read feeds the text in,
 * part as characters already taken by the header reader and part as a stream, and gathers cells,
 * progress calls and any FormatError message in an Outcome. The parameterised tests repeat this
 * for each entry of setups with the same expectations, so neither the number of threads nor the
 * place where a block is cut may change a value, a message or the order of progress calls.
 */
#include "ascii_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "errors.h"

namespace karven {
namespace {

// A body of rows x cols values in many spellings and separators, and the values strtod gives.
struct Body {
    std::string text;
    std::vector<double> values;
};

// The generator is passed in with a fixed seed, so a test sees the same body in each setup and
// each run.
Body random_body(int rows, int cols, std::mt19937_64 &rng)
{
    const char *separators[] = {" ", "\t", "\n", "\r\n", "  \t", " \n\n "};
    Body b;
    char token[64];
    for (int k = 0; k < rows * cols; k++) {
        // Thousandths from -10000.000 to 9999.999.
        const double v = static_cast<double>(static_cast<std::int64_t>(rng() % 20000000) - 10000000) / 1000.0;
        switch (rng() % 6) {
        case 0: std::snprintf(token, sizeof token, "%lf", v); break;
        case 1: std::snprintf(token, sizeof token, "%.3f", v); break;
        // Dividing by 3 gives a value that needs many digits; 17 significant ones are enough to
        // identify any double.
        case 2: std::snprintf(token, sizeof token, "%.17g", v / 3); break;
        case 3: std::snprintf(token, sizeof token, "%e", v); break;
        case 4: std::snprintf(token, sizeof token, "+%.2f", std::abs(v)); break;
        // Prints more digits than a double can hold, so the reader must round a long decimal
        // correctly. The longest such token has 31 characters and fits the buffer.
        default: std::snprintf(token, sizeof token, "%.25f", v / 7); break;
        }
        b.text += separators[rng() % 6];
        b.text += token;
        // The expected value comes from the printed token and not from v, since printing rounds:
        // 1234.567 written as +1234.57 must be read as 1234.57.
        b.values.push_back(std::strtod(token, nullptr));
    }
    b.text += "\n";
    return b;
}

struct Setup {
    const char *name;
    BodyReading how;
};

const Setup setups[] = {
    {"OneThreadOneBlock", {1, std::size_t{32} << 20, std::size_t{1} << 20, 1 << 20}},
    {"FourThreadsSmallBlocks", {4, 997, 64, 0}},
    {"FifteenThreadsTinyBlocks", {15, 200, 16, 0}},
    {"ThreeThreadsOneBlock", {3, std::size_t{32} << 20, 64, 0}},
};

struct Outcome {
    std::vector<double> values;
    std::vector<int> progress;
    std::string error;
};

// Only FormatError is caught, so any other exception fails the test. The 7 is the line number on
// which head begins, as if six header lines came before it; the line numbers in the expected
// messages count from there.
Outcome read(const std::string &head, const std::string &rest, int rows, int cols, const BodyReading &how,
             NanCells nan_cells = NanCells::refused)
{
    std::istringstream in(rest);
    Grid<double> cells(rows, cols);
    Outcome o;
    try {
        read_ascii_body({head, 7, in}, "g.asc", cells, 0, [&](int row) { o.progress.push_back(row); }, how,
                        nan_cells);
    } catch (const FormatError &e) {
        o.error = e.what();
    }
    for (int i = 0; i < rows; i++)
        o.values.insert(o.values.end(), cells[i], cells[i] + cols);
    return o;
}

class AsciiBody : public ::testing::TestWithParam<Setup> {};

TEST_P(AsciiBody, ReadsEveryValueAsStrtodInOrder)
{
    std::mt19937_64 rng(17);
    const int rows = 317, cols = 29;
    const Body body = random_body(rows, cols, rng);
    // Split between what the header reader already holds and the stream, at a separator.
    const std::size_t split = body.text.find_first_of(" \t\n", body.text.size() / 3);
    // What follows the last cell must be left alone, even where it is no number.
    const Outcome o = read(body.text.substr(0, split), body.text.substr(split) + " 12 trailing x", rows, cols,
                           GetParam().how);
    EXPECT_EQ(o.error, "");
    ASSERT_EQ(o.values.size(), body.values.size());
    // Bytes are compared because == would take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(o.values.data(), body.values.data(), body.values.size() * sizeof(double)), 0);
    // 317 rows give three reports, in rising order however many threads parse.
    EXPECT_EQ(o.progress, (std::vector<int>{100, 200, 300}));
}

TEST_P(AsciiBody, BadValueIsNamedByLineRowAndColumn)
{
    std::mt19937_64 rng(23);
    const int rows = 250, cols = 40;
    Body body = random_body(rows, cols, rng);
    // Spoil the value of cell 7013 (row 175, column 13), and one later, which must not be named.
    auto nth_token = [&](int n) {
        std::size_t p = 0;
        for (int k = 0; k <= n; k++) {
            p = body.text.find_first_not_of(" \t\r\n", p);
            if (k < n)
                p = body.text.find_first_of(" \t\r\n", p);
        }
        return p;
    };
    // Cell 9000 lies in row 225. With several threads its block may be parsed before the one with
    // cell 7013, yet the earlier cell must be the one reported.
    body.text.insert(nth_token(9000), "x");
    const std::size_t bad = nth_token(7013);
    // Inserted in front of the number, so the token becomes something like nan12.5, which is no
    // number at all.
    body.text.insert(bad, "nan");
    // The line is 7 plus the line breaks before the bad token, blank lines included.
    const auto line = 7 + std::count(body.text.begin(), body.text.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
    const std::size_t end = body.text.find_first_of(" \t\r\n", bad);
    const std::string token = body.text.substr(bad, end - bad);
    const Outcome o = read("", body.text, rows, cols, GetParam().how);
    EXPECT_EQ(o.error, "g.asc: line " + std::to_string(line) + ": the value '" + token +
                           "' of row 175, column 13 is not a finite decimal number");
    // Row 100 was complete before the bad value in row 175; row 200 must not be reported.
    EXPECT_EQ(o.progress, (std::vector<int>{100}));
}

TEST_P(AsciiBody, NanTokensAreVoidsWhenAskedAndNothingElseChanges)
{
    std::mt19937_64 rng(29);
    const int rows = 230, cols = 31;
    Body body = random_body(rows, cols, rng);
    // Every 97th value becomes a NaN, in each of its spellings, wherever the blocks and chunks cut.
    const char *spellings[] = {"nan", "NaN", "-nan", "+NAN", "-NaN"};
    std::string text;
    std::size_t p = 0;
    std::vector<bool> is_nan(body.values.size(), false);
    for (std::size_t k = 0; k < body.values.size(); k++) {
        const std::size_t start = body.text.find_first_not_of(" \t\r\n", p);
        const std::size_t end = body.text.find_first_of(" \t\r\n", start);
        text += body.text.substr(p, start - p);
        // Hits k = 5, 102, 199 and so on, 74 of the 7130 values; k / 97 moves on to the next
        // spelling each time.
        if (k % 97 == 5) {
            text += spellings[k / 97 % 5];
            is_nan[k] = true;
        } else {
            text += body.text.substr(start, end - start);
        }
        p = end;
    }
    text += body.text.substr(p);
    const Outcome o = read("", text, rows, cols, GetParam().how, NanCells::voids);
    EXPECT_EQ(o.error, "");
    ASSERT_EQ(o.values.size(), body.values.size());
    for (std::size_t k = 0; k < body.values.size(); k++) {
        // A NaN equals nothing, itself included, so it needs isnan; the other cells must keep
        // their exact bits.
        if (is_nan[k])
            EXPECT_TRUE(std::isnan(o.values[k])) << k;
        else
            EXPECT_EQ(std::memcmp(&o.values[k], &body.values[k], sizeof(double)), 0) << k;
    }
    EXPECT_EQ(o.progress, (std::vector<int>{100, 200}));
    // An infinity is still no value, and nor is anything else that merely begins like a NaN.
    for (const char *bad : {"inf", "-Infinity", "nana", "na"}) {
        const Outcome refused = read(" 1 2 3", std::string(" ") + bad + " 5 6", 3, 2, GetParam().how, NanCells::voids);
        EXPECT_EQ(refused.error, std::string("g.asc: line 7: the value '") + bad +
                                     "' of row 1, column 1 is not a finite decimal number");
    }
}

TEST_P(AsciiBody, ShortBodyTellsHowManyValuesCame)
{
    // The split falls between values 2 and 3; the count must cover both parts.
    const Outcome o = read(" 1 2", " 3\n4 5 ", 3, 2, GetParam().how);
    EXPECT_EQ(o.error, "g.asc: the grid ends after 5 of the 6 values that nrows x ncols call for");
}

// A plain TEST may share the suite's name, because the parameterised tests are registered under
// the prefix Setups/.
TEST(AsciiBody, ValueLongerThanTheFirstBlocksIsStillRead)
{
    // 200000 digits of zeros after the point: the blocks grow until the value fits.
    const std::string value = "0." + std::string(200000, '0') + "1";
    std::istringstream in(" 1 " + value + " 3");
    Grid<double> cells(1, 3);
    // The value is 200003 characters long. Its underflow to zero is accepted, and the 3 after it
    // shows that reading goes on at the right place.
    read_ascii_body({"", 1, in}, "g.asc", cells, 0, {}, BodyReading{});
    EXPECT_EQ(cells[0][1], 0.0); // strtod's value: far below the smallest double
    EXPECT_EQ(cells[0][2], 3.0);
}

INSTANTIATE_TEST_SUITE_P(Setups, AsciiBody, ::testing::ValuesIn(setups),
                         [](const ::testing::TestParamInfo<Setup> &s) { return std::string(s.param.name); });

} // namespace
} // namespace karven
