// Whole runs through rasters and descriptors, in-process.
#include <gtest/gtest.h>

#include <cstdint>

#include "dialogue_texts.h"
#include "session.h"

namespace karven {
namespace {

using testing::run_session;
using testing::TempFolder;
namespace t = texts;

// Packs each value low byte first, whatever the host's byte order, so 379 becomes the bytes 7B 01.
// The masks keep the low 16 bits: 65535 gives FF FF, and anything wider would be cut without
// notice.
std::string le16(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    return bytes;
}

// The 32-bit counterpart of le16. Each value goes through an unsigned type before the shifts, so a
// negative one comes out as its two's complement: -5 becomes FB FF FF FF.
std::string le32(std::initializer_list<std::int64_t> values)
{
    std::string bytes;
    for (std::int64_t v : values)
        for (int k = 0; k < 4; k++)
            bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * k)) & 0xFF);
    return bytes;
}

// What a run prints up to the input format menu. Tests that compare the whole output start from it
// and add what their own answers bring up.
std::string opening_texts() { return t::banner() + t::folder_question + t::name_question + t::format_menu; }

TEST(RasterSession, SixteenBitInputThroughTheStagingGridToAscii)
{
    TempFolder folder;
    // The descriptor says 4 bytes per cell; the type answer 0 decides: 16-bit cells.
    folder.write("dem/r_m2.raw", le16({379, 500, 0, 65535}));
    // The lowest and highest values given here are both 0, yet the run must report 0 to 65535: the
    // range shown comes from the cells, not from the descriptor.
    folder.write("dem/r_m2.txt", "2\n2\n4\n0\n0\n0.5\n");
    // In order: folder, name, raster format, 16-bit type, centimetres, three answers that accept
    // the repair and its defaults, ASCII output, then the two corner coordinates. One answer more
    // or less shifts the meaning of those after it.
    const auto r = run_session(folder, "dem r 1 0 2 0 0 0 0 1000 2000\n");
    EXPECT_EQ(r.status, 0);
    const std::string expected = opening_texts() + t::type_menu + "\n NbLig en frusmatrice 2 " +
                                 t::input_range(0, 65535) + t::input_unit_menu + t::size_report(2, 2) +
                                 t::census("0.000000", "655.350000", 1) + t::repair_question + t::repair_options +
                                 t::pit_menu + t::output_heading + t::output_name("r") + t::format_menu +
                                 t::utm_questions;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.key_presses, 1); // the staging grid's release
    // 0 is filled with the mean of 3.79, 5 and 655.35 in metres.
    const double mean = (379 * 0.01 + 500 * 0.01 + 65535 * 0.01) / 3;
    char cell[64];
    // Six decimals, as in the other cells of the grid: 664.14 / 3 is expected as 221.380000.
    std::snprintf(cell, sizeof cell, "%lf", mean);
    EXPECT_EQ(folder.read("dem/r_karv.asc"), "ncols 2\nnrows 2\nxllcorner 1000.000000\nyllcorner 2000.000000\n"
                                             "cellsize 0.500000\nnodata_value -9999.9999\n"
                                             "3.790000\t5.000000\t" + std::string(cell) + "\t655.350000\t");
    EXPECT_EQ(folder.read("dem/r_m2.txt"), "2\n2\n4\n0\n0\n0.5\n"); // an existing descriptor is never written
}

TEST(RasterSession, MissingDescriptorIsMadeFromTheAnswersOnceComplete)
{
    TempFolder folder;
    folder.write("dem/n_m2.raw", le16({7, 0, 42, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    // rows 0 and -3 are asked again; the pixel size answer 0 leads to the pixel size question.
    const auto r = run_session(folder, "dem n 1 0 0 -3 3 4 0 0.5 0 1\n");
    EXPECT_EQ(r.status, 0);
    const std::string path = folder.base() + "dem/n_m2.txt";
    EXPECT_EQ(r.out, opening_texts() + t::type_menu + "\n No File " + path + " \n\n" +
                         "\n\tNumber of lines   ? \n\tNumber of lines   ? \n\tNumber of lines   ? " +
                         "\n\tNumber of columns ? \n\tPixel size (decimal value in meters) ? " + t::pixel_size_question +
                         "\n NbLig en frusmatrice 3 " + t::input_range(0, 42) + t::input_unit_menu +
                         t::size_report(3, 4) + t::census("0.000000", "42.000000", 1) + t::repair_question +
                         t::repair_options + "\n\n\tNot any modification ");
    // Rows, columns and pixel size come from the answers, the 2 bytes per cell from the type
    // answer, and 0 and 42 from the cells themselves. They are the values before any repair.
    EXPECT_EQ(folder.read("dem/n_m2.txt"), "3\n4\n2\n0\n42\n0.500000\n");
}

TEST(RasterSession, RunEndingBeforeTheUnitAnswerLeavesNoDescriptor)
{
    TempFolder folder;
    folder.write("dem/n_m4.raw", le32({1, 2, 3, 4}));
    // The first run ends before the pixel size, the second before the unit. Both use the same
    // folder, so a descriptor left by the first would change what the second is asked.
    for (const char *answers : {"dem n 1 1 2 2", "dem n 1 1 2 2 0.5"}) {
        const auto r = run_session(folder, answers);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(folder.files(), std::vector<std::string>{"dem/n_m4.raw"}) << answers;
    }
    // Here every answer is given, but 3 x 2 cells of 4 bytes need 24 bytes and the file has 16.
    // The size must be checked before the descriptor is written, or a wrong one would stay behind
    // for the next run.
    const auto short_raster = run_session(folder, "dem n 1 1 3 2 0.5 0\n");
    EXPECT_EQ(short_raster.status, 1);
    EXPECT_EQ(short_raster.err, "\nkarven: " + folder.base() +
                                    "dem/n_m4.raw: the raster is too short: 3 rows x 2 columns x 4 bytes need 24 "
                                    "bytes, the file has 16\n");
    EXPECT_EQ(folder.files(), std::vector<std::string>{"dem/n_m4.raw"});
}

TEST(RasterSession, DescriptorWithBadRowsEndsTheRun)
{
    TempFolder folder;
    folder.write("dem/b_m4.raw", le32({1, 2, 3, 4}));
    folder.write("dem/b_m4.txt", "2.5\n2\n4\n1\n4\n1\n");
    // No sizes are among the answers: a malformed descriptor ends the run and does not lead to the
    // questions asked when there is none.
    const auto r = run_session(folder, "dem b 1 1 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nkarven: " + folder.base() +
                         "dem/b_m4.txt: line 1: the number of lines is '2.5', not a whole number above 0 within the "
                         "range of int\n");
}

TEST(RasterSession, DescriptorThatCannotBeReadIsNeverMadeAnew)
{
    TempFolder folder;
    folder.write("dem/b_m4.raw", le32({1, 2, 3, 4}));
    // A directory under the descriptor's name exists but fails when read, which tells "cannot be
    // read" apart from "not there".
    std::filesystem::create_directories(folder.path() / "dem/b_m4.txt");
    // The answers hold the sizes, pixel size and unit that a new descriptor would need, so the run
    // fails because of the unreadable one and not for want of input.
    const auto r = run_session(folder, "dem b 1 1 2 2 1 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nkarven: " + folder.base() +
                         "dem/b_m4.txt: the descriptor is there but cannot be read: Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "dem/b_m4.txt"));
}

TEST(RasterSession, MissingRasterIsUnknownAndMakesNoDescriptor)
{
    TempFolder folder;
    // Types 5 and -1 are refused and the menu is shown again, hence three menus in the output. The
    // answer 1 then selects the _m4 name.
    const auto r = run_session(folder, "dem none 1 5 -1 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, opening_texts() + t::type_menu + t::type_menu + t::type_menu + "\n File " + folder.base() +
                         "dem/none_m4.raw unknown\n");
    EXPECT_TRUE(folder.files().empty());
}

// A 3 x 4 grid from 12.349 m to 85.09 m with a 0.5 m pixel, stored in millimetres.
void write_sample(const TempFolder &folder)
{
    // The -5 at index 7 is the one cell below zero. The repair fills it, after which the lowest
    // cell is 12349 at index 0 and the highest 85090 at index 9. Tests below rely on these
    // positions.
    folder.write("dem/s_m4.raw", le32({12349, 20000, 30000, 40000, 50000, 60000, 70000, -5, 80000, 85090, 13000, 14000}));
    folder.write("dem/s_m4.txt", "3\n4\n4\n-5\n85090\n0.5\n");
}

TEST(RasterSession, SixteenBitDecimetreOutput)
{
    TempFolder folder;
    write_sample(folder);
    // The last three answers choose raster output, 16-bit cells and decimetres.
    const auto r = run_session(folder, "dem s 1 1 3 0 0 0 1 0 1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with(t::format_menu + t::type_menu + t::output_range("12.349000", "85.090000") +
                                t::output_unit_menu));
    // The range is that of the repaired grid in the output unit, cut toward zero: 12.349 m is
    // 123.49 dm, written 123, and 85.09 m is 850.9 dm, written 850.
    EXPECT_EQ(folder.read("dem/s_karv_m2.txt"), "3\n4\n2\n123\n850\n0.500000\n");
    // A raster input gives no corner: the header places nothing on the map.
    EXPECT_EQ(folder.read("dem/s_karv_m2.hdr"),
              "NROWS 3\nNCOLS 4\nNBANDS 1\nNBITS 16\nPIXELTYPE UNSIGNEDINT\nBYTEORDER I\nLAYOUT BIL\n");
    EXPECT_FALSE(folder.exists("dem/s_karv_m2.prj"));
    const std::string data = folder.read("dem/s_karv_m2.raw");
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(data.substr(0, 2), le16({123}));
}

// Reads cell k back from le32's layout, starting at the highest byte: 62 4C 01 00 gives 85090. The
// cast to unsigned char keeps bytes of 80 and above from spreading their sign over the others, and
// the last cast restores the sign of the whole.
std::int32_t cell32(const std::string &data, int k)
{
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; b--)
        v = (v << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(4 * k + b)]);
    return static_cast<std::int32_t>(v);
}

TEST(RasterSession, ThirtyTwoBitOutputInEveryUnit)
{
    // The sample's lowest and highest cells, 12349 mm and 85090 mm, in each unit.
    const int lowest[4] = {12, 123, 1234, 12349};
    const int highest[4] = {85, 850, 8509, 85090};
    for (int unit = 0; unit < 4; unit++) {
        // A new folder for each unit, so that the files checked cannot be left over from the unit
        // before.
        TempFolder folder;
        write_sample(folder);
        const auto r = run_session(folder, "dem s 1 1 3 0 0 0 1 1 " + std::to_string(unit) + "\n");
        EXPECT_EQ(r.status, 0);
        const std::string data = folder.read("dem/s_karv_m4.raw");
        ASSERT_EQ(data.size(), 48u);
        EXPECT_EQ(cell32(data, 0), lowest[unit]) << unit;
        EXPECT_EQ(cell32(data, 9), highest[unit]) << unit;
        // The descriptor's range must agree with the cells just read, since both are cut the same
        // way: 1234.9 cm is 1234 in each.
        EXPECT_EQ(folder.read("dem/s_karv_m4.txt"),
                  "3\n4\n4\n" + std::to_string(lowest[unit]) + "\n" + std::to_string(highest[unit]) + "\n0.500000\n");
    }
}

TEST(RasterSession, CentimetresComeBackAsTheyWere)
{
    TempFolder folder;
    // In doubles, 0.29 x 100 falls just below 29, and plain truncation would write 28. The values
    // 58 and 116 have the same trouble, so they show that a product that is whole but for rounding
    // is kept whole, while the pit's 67.66 is still truncated.
    folder.write("dem/c_m2.raw", le16({29, 58, 0, 116}));
    folder.write("dem/c_m2.txt", "2\n2\n2\n0\n116\n1\n");
    const auto r = run_session(folder, "dem c 1 0 2 0 0 0 1 0 2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The pit takes (0.29 + 0.58 + 1.16) / 3 m, 67.66... cm.
    EXPECT_EQ(folder.read("dem/c_karv_m2.raw"), le16({29, 58, 67, 116}));
    EXPECT_EQ(folder.read("dem/c_karv_m2.txt"), "2\n2\n2\n29\n116\n1.000000\n");
}

TEST(RasterSession, ValuesThatDoNotFitTheCellsAreAskedAgain)
{
    TempFolder folder;
    folder.write("dem/d_m4.raw", le32({-4000, 70000, -2000, 3000}));
    folder.write("dem/d_m4.txt", "2\n2\n4\n0\n0\n1\n");
    // Pit level -3 m fills the -4 m cell and keeps -2 m: 16-bit metres cannot hold -2, 32-bit
    // millimetres can.
    const auto r = run_session(folder, "dem d 1 1 3 0 2 -3 0 1 0 0 1 3\n");
    EXPECT_EQ(r.status, 0);
    const std::string refusal = "\n\n\tThe repaired DEM does not fit a 16 bits raster in meters :"
                                "\n\t\tMin. = -2\n\t\tMax. = 70\n\t\tthe cells hold 0 to 65535\n\tChoose another type or unit.";
    // After the refusal the dialogue goes back to the type menu, not to the output name or format,
    // and the repaired grid is kept: the same range is shown twice.
    EXPECT_TRUE(r.out.ends_with(t::type_menu + t::output_range("-2.000000", "70.000000") + t::output_unit_menu +
                                refusal + t::type_menu + t::output_range("-2.000000", "70.000000") +
                                t::output_unit_menu))
        << r.out;
    // The refusal comes before the output is created, so the rejected choice leaves no raster.
    EXPECT_FALSE(folder.exists("dem/d_karv_m2.raw"));
    EXPECT_EQ(folder.read("dem/d_karv_m4.txt"), "2\n2\n4\n-2000\n70000\n1.000000\n");
}

TEST(RasterSession, WrittenRasterReadsBackUnderItsKarvName)
{
    TempFolder folder;
    write_sample(folder);
    ASSERT_EQ(run_session(folder, "dem s 1 1 3 0 0 0 1 1 3\n").status, 0);
    // Millimetres in, millimetres out: every cell but the filled one is the input's own.
    const std::string written = folder.read("dem/s_karv_m4.raw");
    const std::string input = folder.read("dem/s_m4.raw");
    // The loop below indexes both strings by cell, so the sizes must agree first.
    ASSERT_EQ(written.size(), input.size());
    for (int k = 0; k < 12; k++) {
        if (k != 7) {
            EXPECT_EQ(cell32(written, k), cell32(input, k)) << k;
        }
    }
    // The filled cell's exact value is left open here; it has to be above zero because the cells
    // around it are.
    EXPECT_GT(cell32(written, 7), 0);
    // And karven reads it back under its karv name.
    const auto r = run_session(folder, "dem s_karv 1 1 3 1\n");
    EXPECT_EQ(r.status, 0);
    // The range starts at 12349 and no longer at -5, which shows that the raster read is the
    // repaired one.
    EXPECT_NE(r.out.find(t::input_range(12349, 85090)), std::string::npos);
}

TEST(RasterSession, RasterOutputAsksAZeroPixelSizeBeforeTheDescriptor)
{
    TempFolder folder;
    folder.write("dem/z_m2.raw", le16({0, 5, 5, 5}));
    folder.write("dem/z_m2.txt", "2\n2\n2\n0\n5\n0\n");
    // The input asks for the zero pixel size and gets 0 again; the output asks once more.
    const auto r = run_session(folder, "dem z 1 0 0 0 0 0 0 1 0 0 2.5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with(t::output_unit_menu + t::pixel_size_question));
    // The 0 cell is filled from three cells of 5, so lowest and highest are both 5. The pixel size
    // is the one given last.
    EXPECT_EQ(folder.read("dem/z_karv_m2.txt"), "2\n2\n2\n5\n5\n2.500000\n");
}

} // namespace
} // namespace karven
