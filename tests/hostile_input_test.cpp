// Answers and files from a hostile or careless world: every end of the answers, odd names,
// numbers in every spelling, grids that ask for the impossible.
#include <gtest/gtest.h>

#include <sstream>

#include "dialogue_texts.h"
#include "session.h"

namespace karven {
namespace {

using testing::run_session;
using testing::TempFolder;
using testing::words;

const char *const small = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n-1 4\n4 5\n";

void write_inputs(const TempFolder &folder)
{
    folder.write("dem/g.asc", small);
    folder.write("dem/r_m2.raw", std::string("\x00\x00\x04\x00\x04\x00\x05\x00", 8));
    folder.write("dem/r_m2.txt", "2\n2\n2\n0\n5\n0\n");
    folder.write("dem/n_m4.raw", std::string("\xFF\xFF\xFF\xFF\x04\x00\x00\x00\x04\x00\x00\x00\x05\x00\x00\x00", 16));
}


struct Script {
    const char *name;
    std::string answers;
    std::vector<std::string> outputs;
};

void PrintTo(const Script &s, std::ostream *os) { *os << s.name; }

class EveryEndOfTheAnswers : public ::testing::TestWithParam<Script> {};

// Cut after each answer, a run ends with status 1, says why, and writes nothing; a descriptor
// made from the answers is there only once complete.
TEST_P(EveryEndOfTheAnswers, EndsWithStatusOneAndWritesNothing)
{
    const Script &script = GetParam();
    const std::vector<std::string> all = words(script.answers);
    {
        TempFolder folder;
        write_inputs(folder);
        ASSERT_EQ(run_session(folder, script.answers).status, 0) << "the whole script must run";
        for (const std::string &output : script.outputs)
            EXPECT_TRUE(folder.exists(output)) << output;
    }
    for (std::size_t k = 0; k < all.size(); k++) {
        TempFolder folder;
        write_inputs(folder);
        std::string cut;
        for (std::size_t w = 0; w < k; w++)
            cut += all[w] + "\n";
        const auto r = run_session(folder, cut);
        EXPECT_EQ(r.status, 1) << k << " answers";
        EXPECT_TRUE(r.err.ends_with("\nkarven: the answers ended before the last question was answered; no output was "
                                    "written\n"))
            << k << " answers: " << r.err;
        for (const std::string &output : script.outputs) {
            if (output != "dem/n_m4.txt") {
                EXPECT_FALSE(folder.exists(output)) << k << " answers: " << output;
            }
        }
        if (folder.exists("dem/n_m4.txt")) {
            EXPECT_EQ(folder.read("dem/n_m4.txt"), "2\n2\n4\n-1\n5\n0.500000\n") << k << " answers";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EveryEndOfTheAnswers,
    ::testing::Values(Script{"AsciiToAscii", "dem g 0 0 0 0 0", {"dem/g_karv.asc"}},
                      Script{"AsciiToRaster", "dem g 0 0 1 1 new 1 0 2", {"dem/new_karv_m2.raw", "dem/new_karv_m2.txt"}},
                      Script{"RasterToAscii", "dem r 1 0 2.5 1 0 0 0 0 10 20", {"dem/r_karv.asc"}},
                      Script{"CreatedDescriptorToRaster",
                             "dem n 1 1 2 2 0.5 0 0 0 0 1 1 0",
                             {"dem/n_m4.txt", "dem/n_karv_m4.raw", "dem/n_karv_m4.txt"}}),
    [](const ::testing::TestParamInfo<Script> &s) { return std::string(s.param.name); });

TEST(HostileAnswers, NamesAreOneWordTakenAsTyped)
{
    TempFolder folder;
    folder.write("dem/a\x01" "b.asc", small);
    folder.write("dem/..x.asc", small);
    // A control character is part of a name like any other; ".." inside a name is only text.
    EXPECT_EQ(run_session(folder, "dem a\x01" "b 0 0 0 0 0").status, 0);
    EXPECT_TRUE(folder.exists("dem/a\x01" "b_karv.asc"));
    EXPECT_EQ(run_session(folder, "dem ..x 0 0 0 0 0").status, 0);
    EXPECT_TRUE(folder.exists("dem/..x_karv.asc"));
    // A blank ends an answer: "my dem" answers two questions.
    folder.write("my/dem.asc", small);
    EXPECT_EQ(run_session(folder, "my dem 0 0 0 0 0").status, 0);
    EXPECT_TRUE(folder.exists("my/dem_karv.asc"));
    // A folder with ".." leads where the file system says.
    EXPECT_EQ(run_session(folder, "other/../dem g 0 1").status, 1); // other/ does not exist
    folder.write("other/keep", "");
    EXPECT_EQ(run_session(folder, "other/../dem a\x01" "b 0 1").status, 0);
}

TEST(HostileAnswers, NumbersInEverySpelling)
{
    TempFolder folder;
    folder.write("dem/g.asc", small);
    // Menus: "+0" and "00" are 0; "1e0", "0x0", "-0.0", "inf" and an overflowing number are asked again.
    const auto r = run_session(folder, "dem g 1e0 0x0 99999999999999999999 +0 -0.0 00 -99999999999999999999 "
                                       "2 inf nan 1e999 0x10 -4.5e-1 0 0 0\n");
    EXPECT_EQ(r.status, 0);
    const std::string asked = texts::pit_value_question;
    EXPECT_NE(r.out.find(asked + asked + asked + asked + asked), std::string::npos); // inf nan 1e999 0x10 -4.5e-1
    EXPECT_TRUE(folder.exists("dem/g_karv.asc"));
}

TEST(HostileFiles, GridThatCannotBeOpenedIsUnknownAndToldWhy)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.path() / "dem/g.asc");
    const auto r = run_session(folder, "dem g 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("\n File " + folder.base() + "dem/g.asc unknown\n"));
    // The dialogue's word is the same for every reason; standard error tells which.
    EXPECT_EQ(r.err, "\nkarven: " + folder.base() + "dem/g.asc: cannot be opened: Is a directory\n");
    std::filesystem::create_symlink("r_m4.raw", folder.path() / "dem/r_m4.raw");
    const auto loop = run_session(folder, "dem r 1 1\n");
    EXPECT_EQ(loop.status, 1);
    EXPECT_TRUE(loop.out.ends_with("\n File " + folder.base() + "dem/r_m4.raw unknown\n"));
    EXPECT_EQ(loop.err,
              "\nkarven: " + folder.base() + "dem/r_m4.raw: cannot be opened: Too many levels of symbolic links\n");
    // A zero byte in a name is no end of it: "g\0x" is not the file g.
    folder.write("dem/g", small);
    const auto zero = run_session(folder, std::string("dem g") + '\0' + "x 0 0 0 0 0\n");
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, "\nkarven: " + folder.base() + "dem/g\\x00x.asc: cannot be opened: Invalid argument\n");
}

TEST(HostileFiles, HeadersAskingForTheImpossible)
{
    TempFolder folder;
    folder.write("dem/huge.asc", "ncols 100000000\nnrows 100000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                 "nodata_value 0\n1 2 3\n");
    folder.write("dem/widest.asc", "ncols 2147483647\nnrows 2147483647\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                   "nodata_value 0\n1 2 3\n");
    const auto huge = run_session(folder, "dem huge 0\n");
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "\nkarven: " + folder.base() +
                            "dem/huge.asc: the file is too short to hold nrows x ncols = 10000000000000000 values (88 "
                            "bytes)\n");
    const auto widest = run_session(folder, "dem widest 0\n");
    EXPECT_EQ(widest.status, 1);
    EXPECT_NE(widest.err.find("nrows x ncols = 4611686014132420609 values"), std::string::npos) << widest.err;

    folder.write("dem/big_m4.raw", "1234");
    folder.write("dem/big_m4.txt", "2147483647\n2147483647\n4\n0\n0\n1\n");
    const auto raster = run_session(folder, "dem big 1 1\n");
    EXPECT_EQ(raster.status, 1);
    EXPECT_NE(raster.err.find("need 18446744056529682436 bytes, the file has 4"), std::string::npos) << raster.err;
}

// A projection beside the input is carried to the output: one that cannot be read ends the run
// before any output, rather than leave the output without its place.
TEST(HostileFiles, ProjectionThatCannotBeReadIsToldAndNothingWritten)
{
    TempFolder folder;
    folder.write("dem/g.asc", small);
    std::filesystem::create_directories(folder.path() / "dem/g.prj");
    const auto r = run_session(folder, "dem g 0 0 0 0 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\nkarven: " + folder.base() +
                                "dem/g.prj: the projection is there but cannot be read: Is a directory\n"))
        << r.err;
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"dem/g.asc"}));
}

// A grid with no size or no place is refused naming its file; a pixel size below 0 is asked again,
// as an answer that is not a number is; 0 still stands for a size to be asked later.
TEST(HostileFiles, NegativeSizesAreRefusedOrAskedAgain)
{
    TempFolder folder;
    folder.write("dem/neg.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize -1\nnodata_value 0\n-1 4\n4 5\n");
    folder.write("dem/r_m2.raw", std::string("\x00\x00\x04\x00\x04\x00\x05\x00", 8));
    folder.write("dem/r_m2.txt", "2\n2\n2\n0\n5\n-0.5\n");
    folder.write("dem/z.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\nnodata_value 0\n-1 5\n5 5\n");
    folder.write("dem/n_m2.raw", std::string("\x00\x00\x04\x00\x04\x00\x05\x00", 8));

    const auto grid = run_session(folder, "dem neg 0 0 0 0 0\n");
    EXPECT_EQ(grid.status, 1);
    EXPECT_EQ(grid.err, "\nkarven: " + folder.base() +
                            "dem/neg.asc: line 5: cellsize is '-1', not a finite decimal number of 0 or more\n");
    const auto descriptor = run_session(folder, "dem r 1 0 0 0 0 0 0\n");
    EXPECT_EQ(descriptor.status, 1);
    EXPECT_EQ(descriptor.err, "\nkarven: " + folder.base() +
                                  "dem/r_m2.txt: line 6: the pixel size is '-0.5', not a finite decimal number of 0 "
                                  "or more\n");

    const auto asked = run_session(folder, "dem z 0 0 0 0 0 -1 -0.5 0.25\n");
    EXPECT_EQ(asked.status, 0);
    EXPECT_TRUE(asked.out.ends_with(texts::format_menu + texts::pixel_size_question + texts::pixel_size_question +
                                    texts::pixel_size_question));
    EXPECT_NE(folder.read("dem/z_karv.asc").find("\ncellsize 0.250000\n"), std::string::npos);
    const auto made = run_session(folder, "dem n 1 0 2 2 -2 0.5 0 1\n");
    EXPECT_EQ(made.status, 0);
    const std::string made_question = "\n\tPixel size (decimal value in meters) ? ";
    EXPECT_NE(made.out.find("\n\tNumber of columns ? " + made_question + made_question + "\n NbLig"), std::string::npos)
        << made.out;
    EXPECT_EQ(folder.read("dem/n_m2.txt"), "2\n2\n2\n0\n5\n0.500000\n");
    for (const char *never : {"dem/neg_karv.asc", "dem/r_karv.asc"})
        EXPECT_FALSE(folder.exists(never)) << never;
}

// Cells beyond the range of any integer are told as the numbers they are.
TEST(HostileFiles, OutputRangeBeyondIntegersIsToldInNumbers)
{
    TempFolder folder;
    folder.write("dem/big.asc",
                 "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n-1 4\n4 1e300\n");
    const auto r = run_session(folder, "dem big 0 0 0 0 1 0 0\n");
    EXPECT_NE(r.out.find("\n\n\tThe repaired DEM does not fit a 16 bits raster in meters :\n\t\tMin. = 4\n\t\tMax. = "
                         "1e+300\n\t\tthe cells hold 0 to 65535\n\tChoose another type or unit."),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(folder.exists("dem/big_karv_m2.raw"));
}

// What a file holds reaches the terminal escaped, and whole: an escape sequence is shown, a zero
// byte ends nothing.
TEST(HostileFiles, ControlCharactersInAFileAreShownEscaped)
{
    TempFolder folder;
    folder.write("dem/esc.asc", std::string("ncols 2\x1b]0;owned\x07") + '\0' + "tail\nnrows 2\n");
    const auto r = run_session(folder, "dem esc 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nkarven: " + folder.base() +
                         "dem/esc.asc: line 1: ncols is '2\\x1b]0;owned\\x07\\x00tail', not a whole number above 0 "
                         "within the range of int\n");
}

} // namespace
} // namespace karven
