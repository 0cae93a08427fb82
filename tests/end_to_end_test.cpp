// The real program, its answers piped in, in a temporary folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ascii_grid.h"
#include "census.h"
#include "reference_filling.h"
#include "session.h"

namespace karven {
namespace {

using testing::TempFolder;

struct ProgramRun {
    // The exit code, or -1 if the command did not end by exiting.
    int status;
    std::string out;
    std::string err;
};

// Runs the program in `folder` with `answers` on its standard input. `base` is the setting of
// the base directory, or null to leave it unset.
ProgramRun run_program(const TempFolder &folder, const std::string &answers, const char *base)
{
    folder.write("answers.txt", answers);
    const std::string dir = folder.path().string();
    std::string command = "cd '" + dir + "' && ";
    // An unset base must be removed from the environment explicitly, or a setting in the tester's
    // own shell would redirect the run. The path goes between single quotes, so it must not
    // contain one.
    command += base == nullptr ? "env -u KARVEN_IMAGES_DIR " : "env KARVEN_IMAGES_DIR='" + std::string(base) + "' ";
    command += "'" KARVEN_BINARY "' < answers.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    ProgramRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, folder.read("stdout.txt"), folder.read("stderr.txt")};
    // The helper's own files go away again, so that folder.files() lists just the grids a test put
    // there and what the program made.
    std::filesystem::remove(folder.path() / "answers.txt");
    std::filesystem::remove(folder.path() / "stdout.txt");
    std::filesystem::remove(folder.path() / "stderr.txt");
    return r;
}

std::string sample_text()
{
    std::ifstream in(KARVEN_SAMPLE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EndToEnd, BundledSampleIsRepairedAsThePlainLoopWould)
{
    TempFolder folder;
    folder.write("sample/alexandria_dtm_demo.asc", sample_text());
    const ProgramRun r = run_program(folder, "sample\nalexandria_dtm_demo\n0\n0\n0\n0\n0\n", nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n\t\tMin = -9999.000000   Max. = 17.680000 \n\n\tnumber of pixels with min value = 160 "),
              std::string::npos);

    // The expected file uses the program's own reader, census and writer but the reference
    // filling, so a difference points to the filling. A fault shared by reader and writer would
    // not show here.
    std::istringstream input(sample_text());
    AsciiGrid expected = read_ascii_grid(input, "sample");
    const Census census = take_census(expected.cells);
    // Level 0.0 matches the answer 0 at the pit menu. The cells are filled in place and written
    // out below.
    const auto plain = testing::reference_fill(expected.cells, 0.0, census.min, census.count_at_min);
    EXPECT_EQ(plain.outcome, FillOutcome::complete);
    StringSink sink;
    write_ascii_grid(sink, expected.cells, expected.header.x_min, expected.header.y_min, expected.header.cell_size);
    EXPECT_EQ(folder.read("sample/alexandria_dtm_demo_karv.asc"), sink.text);
}

TEST(EndToEnd, BaseDirectorySettingLeadsToTheFolders)
{
    TempFolder folder;
    folder.write("images/dem/g.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n-1 4\n4 4\n");
    const std::string base = folder.path().string() + "/images"; // without its final '/'
    // The last answer has no line end after it and must still be taken.
    const ProgramRun r = run_program(folder, "dem g 0 0 0 0 0", base.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folder.exists("images/dem/g_karv.asc"));
}

TEST(EndToEnd, MissingFileAndEndedInputFailWithStatusOne)
{
    TempFolder folder;
    const ProgramRun missing = run_program(folder, "dem nothing 0\n", nullptr);
    EXPECT_EQ(missing.status, 1);
    // Without a base setting the path is relative to the working directory, hence no prefix.
    EXPECT_TRUE(missing.out.ends_with("\n File dem/nothing.asc unknown\n"));

    const ProgramRun ended = run_program(folder, "", nullptr);
    EXPECT_EQ(ended.status, 1);
    // The whole of standard error can be compared, as nothing was read or filled before the
    // answers ran out.
    EXPECT_EQ(ended.err, "\nkarven: the answers ended before the last question was answered; no output was written\n");
}

TEST(EndToEnd, AsciiToRasterReadsBack)
{
    TempFolder folder;
    folder.write("dem/g.asc", "ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ncellsize 0.5\nnodata_value -9999\n"
                              "-9999 1.234 2.5\n3.75 4 5.001\n");
    // To a 16-bit raster in millimetres, named B.
    const ProgramRun to_raster = run_program(folder, "dem g 0 0 0 1 B 1 0 3\n", nullptr);
    ASSERT_EQ(to_raster.status, 0) << to_raster.err;
    // Rows, columns, bytes per cell, least and greatest value in the chosen unit, and cell size.
    // The least is 1234, from 1.234: the -9999 hole is filled before the range is taken.
    EXPECT_EQ(folder.read("dem/B_karv_m2.txt"), "2\n3\n2\n1234\n5001\n0.500000\n");
    // Read back under B_karv as a 16-bit raster in millimetres; the range report shows what was
    // written, and declining the repair ends the run.
    const ProgramRun back = run_program(folder, "dem B_karv 1 0 3 1\n", nullptr);
    EXPECT_EQ(back.status, 0);
    EXPECT_NE(back.out.find("\n\n\tHypsometric dynamic scale:\n\t\tMin = 1234\n\t\tMax = 5001 "), std::string::npos);
    EXPECT_NE(back.out.find("Not any modification"), std::string::npos);
}

// The sample's elevations have three decimals: written in millimetres each is its digits, and in
// centimetres its digits over ten, truncated. The filled cells (the -9999 holes) only change.
TEST(EndToEnd, SampleKeepsItsMillimetresAndCentimetres)
{
    std::istringstream tokens(sample_text());
    std::string token;
    // Skips the header, six names with their values, to reach the first elevation.
    for (int k = 0; k < 12; k++)
        tokens >> token;
    std::vector<std::int64_t> millimetres; // INT64_MIN for a hole
    while (tokens >> token) {
        std::string digits = token;
        // Dropping the point turns metres into millimetres without floating-point rounding: 17.680
        // becomes 17680. This holds only while each elevation has exactly three decimals.
        digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
        millimetres.push_back(token == "-9999" ? INT64_MIN : std::stoll(digits));
    }
    ASSERT_EQ(millimetres.size(), 160u * 160u);
    // These are the answers to the output unit menu: 2 is centimetres, 3 is millimetres.
    for (const int unit : {2, 3}) {
        TempFolder folder;
        folder.write("sample/s.asc", sample_text());
        const ProgramRun r = run_program(folder, "sample s 0 0 0 0 1 1 " + std::to_string(unit) + "\n", nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string data = folder.read("sample/s_karv_m4.raw");
        ASSERT_EQ(data.size(), 4u * millimetres.size());
        int differing = 0;
        for (std::size_t k = 0; k < millimetres.size(); k++) {
            std::int32_t cell = 0;
            // Copies the four bytes in the machine's own order, which has to be little-endian to
            // match the raster. A cast of the pointer could break alignment rules.
            std::memcpy(&cell, data.data() + 4 * k, 4);
            // Integer division drops the last digit towards zero, so 17685 is expected as 1768,
            // not 1769. Holes are left out because their filled values are not known from the
            // text.
            if (millimetres[k] != INT64_MIN && cell != (unit == 3 ? millimetres[k] : millimetres[k] / 10))
                differing++;
        }
        // One count is checked instead of each cell, so a broken conversion gives one failure and
        // not up to 25600.
        EXPECT_EQ(differing, 0) << "unit " << unit;
    }
}

TEST(EndToEnd, HeaderByNameAndItsPrecisionReachTheOutputs)
{
    TempFolder folder;
    // Rows come before columns, and the position is that of a cell centre. With cells of 10 the
    // corner lies 5 lower on both axes: 1005 becomes 1000 and 2005 becomes 2000.
    folder.write("dem/c.asc", "nrows 2\nncols 3\nxllcenter 1005\nyllcenter 2005\ncellsize 10\nNODATA_value -9999\n"
                              "-1 2 3\n4 5 6\n");
    // Twelve decimals, which six would cut: the cell size would become 0.000278 and shift a wide
    // grid noticeably.
    folder.write("dem/g.asc", "ncols 2\nnrows 2\nxllcorner -77.000138888889\nyllcorner 38.999861111111\n"
                              "cellsize 0.000277777778\nnodata_value -9999\n-1 2\n3 4\n");
    ASSERT_EQ(run_program(folder, "dem c 0 0 0 0 0\n", nullptr).status, 0);
    ASSERT_EQ(run_program(folder, "dem c 0 0 0 1 r 1 1 0\n", nullptr).status, 0);
    ASSERT_EQ(run_program(folder, "dem g 0 0 0 0 0\n", nullptr).status, 0);
    EXPECT_TRUE(folder.read("dem/c_karv.asc")
                    .starts_with("ncols 3\nnrows 2\nxllcorner 1000.000000\nyllcorner 2000.000000\ncellsize 10.000000\n"));
    // The upper-left cell's centre: the centre given, one row up.
    EXPECT_EQ(folder.read("dem/r_karv_m4.hdr"), "NROWS 2\nNCOLS 3\nNBANDS 1\nNBITS 32\nPIXELTYPE SIGNEDINT\n"
                                                "BYTEORDER I\nLAYOUT BIL\nULXMAP 1005\nULYMAP 2015\nXDIM 10\nYDIM 10\n");
    EXPECT_TRUE(folder.read("dem/g_karv.asc")
                    .starts_with("ncols 2\nnrows 2\nxllcorner -77.000138888889\nyllcorner 38.999861111111\n"
                                 "cellsize 0.000277777778\nnodata_value -9999.9999\n"));
}

TEST(EndToEnd, LackOfDataEndsWithStatusThree)
{
    TempFolder folder;
    // Every cell is a pit, so no valid neighbour exists to fill from. The run ends at the pit
    // menu, with no output question asked and no file made.
    folder.write("dem/g.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n-1 -1\n-1 -1\n");
    const ProgramRun r = run_program(folder, "dem g 0 0 0\n", nullptr);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("They result from a lack of data"), std::string::npos);
    EXPECT_EQ(folder.files(), std::vector<std::string>{"dem/g.asc"});
}

struct RasterOutput {
    const char *name;
    int type;       // 0 16-bit, 1 32-bit
    int unit;       // 0 metres ... 3 millimetres
    std::string descriptor;
};

// GoogleTest finds this by its name and uses it to print the parameter; otherwise a failure would
// show the raw bytes of the struct.
void PrintTo(const RasterOutput &o, std::ostream *os) { *os << o.name; }

class AsciiToRaster : public ::testing::TestWithParam<RasterOutput> {};

// Written as a raster, then read back under its karv name with the same type and unit: the
// values come back truncated to the unit.
TEST_P(AsciiToRaster, WritesAndReadsBack)
{
    const RasterOutput &o = GetParam();
    TempFolder folder;
    folder.write("dem/g.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.5\nnodata_value 0\n"
                              "-9999 12.3456\n45.6789 60\n");
    const std::string type = std::to_string(o.type), unit = std::to_string(o.unit);
    const ProgramRun out = run_program(folder, "dem g 0 0 0 1 B 1 " + type + " " + unit + "\n", nullptr);
    ASSERT_EQ(out.status, 0) << out.err;
    const std::string suffix = o.type == 0 ? "_m2" : "_m4";
    EXPECT_EQ(folder.read("dem/B_karv" + suffix + ".txt"), o.descriptor);
    // Four cells of two or four bytes, with nothing before or after them.
    EXPECT_EQ(folder.read("dem/B_karv" + suffix + ".raw").size(), o.type == 0 ? 8u : 16u);

    const ProgramRun back = run_program(folder, "dem B_karv 1 " + type + " " + unit + " 1\n", nullptr);
    EXPECT_EQ(back.status, 0) << back.err;
    std::istringstream d(o.descriptor);
    int rows = 0, cols = 0, bytes = 0, low = 0, high = 0;
    // Only the fourth and fifth numbers are needed, but the three before them must be read to get
    // there.
    d >> rows >> cols >> bytes >> low >> high;
    EXPECT_NE(back.out.find("\n\n\tHypsometric dynamic scale:\n\t\tMin = " + std::to_string(low) +
                            "\n\t\tMax = " + std::to_string(high) + " "),
              std::string::npos);
}

// In millimetres 60 becomes 60000, which fits a 16-bit cell only when unsigned (at most 65535,
// against 32767 signed). Truncation shows as well: 12.3456 gives 123 in decimetres and 12345 in
// millimetres.
INSTANTIATE_TEST_SUITE_P(
    TypesAndUnits, AsciiToRaster,
    ::testing::Values(RasterOutput{"U16Metres", 0, 0, "2\n2\n2\n12\n60\n0.500000\n"},
                      RasterOutput{"U16Decimetres", 0, 1, "2\n2\n2\n123\n600\n0.500000\n"},
                      RasterOutput{"U16Centimetres", 0, 2, "2\n2\n2\n1234\n6000\n0.500000\n"},
                      RasterOutput{"U16Millimetres", 0, 3, "2\n2\n2\n12345\n60000\n0.500000\n"},
                      RasterOutput{"I32Metres", 1, 0, "2\n2\n4\n12\n60\n0.500000\n"},
                      RasterOutput{"I32Decimetres", 1, 1, "2\n2\n4\n123\n600\n0.500000\n"},
                      RasterOutput{"I32Centimetres", 1, 2, "2\n2\n4\n1234\n6000\n0.500000\n"},
                      RasterOutput{"I32Millimetres", 1, 3, "2\n2\n4\n12345\n60000\n0.500000\n"}),
    [](const ::testing::TestParamInfo<RasterOutput> &o) { return std::string(o.param.name); });

TEST(EndToEnd, GridTooLargeForMemoryEndsWithItsSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    TempFolder folder;
    // A sparse raster large enough for its descriptor, under a 1 GB address-space limit.
    folder.write("dem/big_m4.txt", "20000\n20000\n4\n0\n0\n1\n");
    folder.write("dem/big_m4.raw", "");
    // Extends the empty file to 1.6 billion bytes without writing them, so it takes hardly any
    // disk space where sparse files are supported.
    std::filesystem::resize_file(folder.path() / "dem/big_m4.raw", 20000ull * 20000 * 4);
    folder.write("answers.txt", "dem big 1 1 0\n");
    // The shell counts the limit in units of 1024 bytes, about 1.02 billion bytes in all, less
    // than the cells need even at four bytes each. It applies in this command's shell and not to
    // the test itself.
    const std::string command = "cd '" + folder.path().string() + "' && ulimit -v 1000000 && '" KARVEN_BINARY
                                "' < answers.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_EQ(folder.read("stderr.txt"), "\nkarven: not enough memory for a grid of 20000 rows and 20000 columns\n");
#endif
}

TEST(EndToEnd, RasterToAsciiAsksTheCorner)
{
    TempFolder folder;
    // Four little-endian 32-bit cells: 0, 5, 6 and 7. The length 16 is needed because the text
    // would otherwise end at its first zero byte.
    folder.write("dem/r_m4.raw", std::string("\x00\x00\x00\x00\x05\x00\x00\x00\x06\x00\x00\x00\x07\x00\x00\x00", 16));
    folder.write("dem/r_m4.txt", "2 2 4 0 7 2.0");
    // A raster with its descriptor gives a cell size but no position, so the last two answers
    // supply the lower-left corner. The ones before choose 32 bits, metres, repair, values <= 0,
    // generic name and ascii.
    const ProgramRun r = run_program(folder, "dem r 1 1 0 0 0 0 0 500000.5 4000000\n", nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    // The 0 counts as a pit under the first choice and comes out as 6, which equals the mean of 5,
    // 6 and 7.
    EXPECT_EQ(folder.read("dem/r_karv.asc"), "ncols 2\nnrows 2\nxllcorner 500000.500000\nyllcorner 4000000.000000\n"
                                             "cellsize 2.000000\nnodata_value -9999.9999\n"
                                             "6.000000\t5.000000\t6.000000\t7.000000\t");
}

} // namespace
} // namespace karven
