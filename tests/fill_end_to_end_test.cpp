// karven-fill, the real binary: every format in and out, byte for byte what karven writes for the
// same answers; many tiles, each on its own; existing outputs; the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven;
using testing::run_karven_fill;
using testing::sample_text;
using testing::TempFolder;
using testing::lines_of;

// The sample's elevations as whole millimetres (they have three decimals), holes as -9999 m.
std::vector<std::int64_t> sample_millimetres()
{
    // The sample is read token by token, so its line breaks don't matter: a header of names and
    // values first, then the cells in file order.
    std::istringstream tokens(sample_text());
    std::string token;
    // The header is six pairs of a name and a value, 12 tokens, all skipped. A header line more or
    // less would put a name or a header value among the elevations.
    for (int k = 0; k < 12; k++)
        tokens >> token;
    std::vector<std::int64_t> mm;
    while (tokens >> token) {
        // Dropping the point multiplies by 1000 exactly, with no rounding through a double:
        // "7.856" becomes "7856". This holds only while elevations carry three decimals; "7.85"
        // would give 785, a tenth of its value.
        token.erase(std::remove(token.begin(), token.end(), '.'), token.end());
        // A hole is written without decimals, so removing the point leaves it at -9999; it is
        // scaled here by hand to stay -9999 m in millimetres.
        mm.push_back(token == "-9999" ? -9999000 : std::stoll(token));
    }
    return mm;
}

// T gives only the width of a cell; its signedness plays no part. Bytes come out lowest first
// whatever the machine's own order. A value too wide for T loses its upper bytes without notice,
// so callers pass values that fit.
template <class T>
std::string little_endian(const std::vector<std::int64_t> &values)
{
    std::string bytes;
    // The cast to unsigned keeps the two's complement bits and makes the shift well defined for
    // negative values: -9 as a 32-bit cell is F7 FF FF FF.
    for (std::int64_t v : values)
        for (std::size_t b = 0; b < sizeof(T); b++)
            bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xFF);
    return bytes;
}

// The sample as an ASCII grid with a projection, as a 32-bit raster in millimetres, and as a
// 16-bit raster in centimetres whose holes are 0 and whose descriptor gives no pixel size.
void write_inputs(const TempFolder &folder)
{
    folder.write("dem/s.asc", sample_text());
    // This is the one input with a projection, so a .prj is expected only among the outputs made
    // from s.
    folder.write("dem/s.prj", "PROJCS[\"WGS 84 / UTM zone 18N\"]");
    const std::vector<std::int64_t> mm = sample_millimetres();
    folder.write("dem/u_m4.raw", little_endian<std::int32_t>(mm));
    // The fourth and fifth lines are the lowest and highest cell values in the raster's own unit:
    // -9999000 for the holes, and 17680 for 17.68 m. The last line is the pixel size.
    folder.write("dem/u_m4.txt", "160\n160\n4\n-9999000\n17680\n2.000000\n");
    std::vector<std::int64_t> cm;
    // An unsigned 16-bit cell can't hold a negative, so holes become 0, below the lowest real
    // cell: 7856 mm gives 785 cm. The division drops the last digit, and the highest, 17680, gives
    // the 1768 of the descriptor.
    for (std::int64_t v : mm)
        cm.push_back(v < 0 ? 0 : v / 10);
    folder.write("dem/r_m2.raw", little_endian<std::uint16_t>(cm));
    // A pixel size of 0 stands for none given. The case that reads this raster must therefore
    // supply 2 m in both programs, as an answer to karven and as --pixel-size to karven-fill.
    folder.write("dem/r_m2.txt", "160\n160\n2\n0\n1768\n0\n");
}

// One repair spelt twice, as the answers karven reads and as the arguments karven-fill takes. The
// two spellings must ask for the same pits, units, format and georeference, or the comparison
// fails with neither program at fault.
struct SameChoices {
    const char *name;
    std::string karven_answers;
    std::string fill_arguments;
    // The list has to be complete, companions included: the test compares it with everything found
    // in out/, so an extra file fails as surely as a missing one.
    std::vector<std::string> outputs; // written by both, karven into dem/, karven-fill into out/
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// SameChoices. Without it a failing case would be printed as raw bytes.
void PrintTo(const SameChoices &c, std::ostream *os) { *os << c.name; }

// The fixture holds no state: it is there to carry the parameter, and each case makes a folder of
// its own in the test body.
class FillMatchesKarven : public ::testing::TestWithParam<SameChoices> {};

// Both programs read the same inputs in one folder. karven writes beside them in dem/ and
// karven-fill into out/, so files of the same name can be compared directly and karven's serve as
// the reference.
TEST_P(FillMatchesKarven, ByteForByte)
{
    const SameChoices &c = GetParam();
    TempFolder folder;
    write_inputs(folder);
    std::filesystem::create_directories(folder.path() / "out");
    const ProgramRun karven = run_karven(folder, c.karven_answers);
    // Without karven's outputs there is nothing to compare with, so a failure here ends the case
    // rather than being blamed on karven-fill.
    ASSERT_EQ(karven.status, 0) << karven.err;
    const ProgramRun fill = run_karven_fill(folder, "-q --output-dir out " + c.fill_arguments);
    ASSERT_EQ(fill.status, 0) << fill.err;
    // With -q a successful run must leave standard error empty: a warning would fail here even if
    // the files were right.
    EXPECT_EQ(fill.err, "");
    for (const std::string &name : c.outputs) {
        ASSERT_TRUE(folder.exists("out/" + name)) << name;
        // Compared inside EXPECT_TRUE so that a difference prints the file's name; EXPECT_EQ would
        // print both files, 25600 cells each.
        EXPECT_TRUE(folder.read("out/" + name) == folder.read("dem/" + name)) << name;
    }
    // Now the other direction: nothing beyond the expected files may be in out/, such as a .prj
    // for an input that has no projection. substr(4) cuts the "out/" prefix.
    std::vector<std::string> written;
    for (const std::string &f : folder.files())
        if (f.starts_with("out/"))
            written.push_back(f.substr(4));
    // The expected names are sorted in a copy because the cases list them in reading order. The
    // names from folder.files() are compared as they come, so this relies on that listing being
    // sorted.
    std::vector<std::string> expected = c.outputs;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FillMatchesKarven,
    ::testing::Values(
        SameChoices{"AsciiToAscii", "dem s 0 0 0 0 0\n", "dem/s.asc", {"s_karv.asc", "s_karv.prj"}},
        SameChoices{"AsciiToRaw16DecimetresLowestArePits", "dem s 0 0 1 0 1 0 1\n",
                    "--pits min -f raw16 --out-unit dm dem/s.asc",
                    {"s_karv_m2.raw", "s_karv_m2.txt", "s_karv_m2.hdr", "s_karv_m2.prj"}},
        SameChoices{"AsciiToRaw32MillimetresAtALevel", "dem s 0 0 2 5.5 0 1 1 3\n",
                    "--pits 5.5 -f raw32 --out-unit mm dem/s.asc",
                    {"s_karv_m4.raw", "s_karv_m4.txt", "s_karv_m4.hdr", "s_karv_m4.prj"}},
        SameChoices{"Raw16WithoutPixelSizeToRaw32", "dem r 1 0 2 2 0 0 0 1 1 3\n",
                    "--in-unit cm --pixel-size 2 -f raw32 --out-unit mm dem/r_m2.raw",
                    {"r_karv_m4.raw", "r_karv_m4.txt", "r_karv_m4.hdr"}},
        SameChoices{"Raw32ToAsciiAtACorner", "dem u 1 1 3 0 0 0 0 321606 4297698.5\n",
                    "--in-unit mm --corner 321606,4297698.5 -f asc dem/u_m4.raw", {"u_karv.asc"}},
        SameChoices{"Raw32ToRaw16Centimetres", "dem u 1 1 3 0 0 0 1 0 2\n",
                    "--in-unit mm --out-unit cm -f raw16 dem/u_m4.raw",
                    {"u_karv_m2.raw", "u_karv_m2.txt", "u_karv_m2.hdr"}}),
    [](const ::testing::TestParamInfo<SameChoices> &c) { return std::string(c.param.name); });

// Four tiles in one run at -j 2: two good ones, one malformed and one with nothing to fill from.
// The bad two must neither stop the good ones nor leave outputs, and the run's status must still
// tell of them.
TEST(FillBatch, EachTileSucceedsOrFailsOnItsOwn)
{
    TempFolder folder;
    folder.write("tiles/a.asc", sample_text());
    folder.write("tiles/bad.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 x 3 4\n");
    // All four cells are -1, at or below the pit level of 0, so no cell has a neighbour to take a
    // value from. They are not voids, since the no-data value is -9999: the report counts 0 voids
    // and 4 cells left.
    folder.write("tiles/flat.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                                   "-1 -1\n-1 -1\n");
    folder.write("tiles/b.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                                "-9999 10 12.5\n11 10 10\n");
    std::filesystem::create_directories(folder.path() / "out");
    const ProgramRun r = run_karven_fill(
        folder, "-j 2 --output-dir out --report out/report.jsonl tiles/a.asc tiles/bad.asc tiles/flat.asc tiles/b.asc");
    // A failure outranks a lack of data: this run meets both and ends with 1, not 3, though two
    // tiles were written.
    EXPECT_EQ(r.status, 1);
    // Tiles are told as they end: at -j 2 the failure and the lack of data may come in either order.
    std::vector<std::string> told = lines_of(r.err);
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told,
              (std::vector<std::string>{"karven-fill: tiles/bad.asc: line 7: the value 'x' of row 0, column 1 is not a "
                                        "finite decimal number",
                                        "karven-fill: tiles/flat.asc: the lowest values are a lack of data, not pits: "
                                        "nothing written"}));
    // Neither bad nor flat has a file in out/: a tile that fails or lacks data leaves nothing, not
    // even an empty or partial output.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"out/a_karv.asc", "out/b_karv.asc", "out/report.jsonl",
                                                        "tiles/a.asc", "tiles/b.asc", "tiles/bad.asc",
                                                        "tiles/flat.asc"}));
    // The lowest cell of b takes (10 + 11 + 10) / 3.
    EXPECT_TRUE(folder.read("out/b_karv.asc").ends_with("\n10.333333\t10.000000\t12.500000\t11.000000\t10.000000\t10.000000\t"));

    // Report lines follow the order of the inputs on the command line, not the order in which
    // tiles end, so they can be checked by index even at -j 2.
    const std::vector<std::string> report = lines_of(folder.read("out/report.jsonl"));
    // Fatal, because the checks below index up to report[3].
    ASSERT_EQ(report.size(), 4u);
    // The sample's figures: its 160 -9999 cells are its voids, its lowest elevation two cells of
    // 7.856 m.
    EXPECT_TRUE(report[0].starts_with(
        "{\"input\": \"tiles/a.asc\", \"output\": \"out/a_karv.asc\", \"status\": \"written\", \"error\": null, "
        "\"rows\": 160, \"cols\": 160, \"min\": 7.856, \"max\": 17.68, \"count_at_min\": 2, \"voids\": 160, "
        "\"kept_voids\": 0, \"pit_level\": 0, \"passes\": 1, \"cells_filled\": 160, \"edge_voids_filled\": 0, "
        "\"cells_left\": 0, \"seconds\": "))
        << report[0];
    // A tile that could not be read still gets its line, with the planned output's name and null
    // for what was not measured, so null can be told from a measured 0. The comparison stops
    // before the seconds, which change from run to run.
    EXPECT_TRUE(report[1].starts_with(
        "{\"input\": \"tiles/bad.asc\", \"output\": \"out/bad_karv.asc\", \"status\": \"failed\", \"error\": "
        "\"tiles/bad.asc: line 7: the value 'x' of row 0, column 1 is not a finite decimal number\", \"rows\": null, "
        "\"cols\": null, \"min\": null, \"max\": null, \"count_at_min\": null, \"voids\": null, \"kept_voids\": null, "
        "\"pit_level\": null, \"passes\": null, \"cells_filled\": null, \"edge_voids_filled\": null, "
        "\"cells_left\": null, \"seconds\": "))
        << report[1];
    // Lack of data is a status of its own and not an error: "error" is null and the measures are
    // there. One pass ran, filled 0 cells and left all 4.
    EXPECT_TRUE(report[2].starts_with(
        "{\"input\": \"tiles/flat.asc\", \"output\": \"out/flat_karv.asc\", \"status\": \"lack_of_data\", "
        "\"error\": null, \"rows\": 2, \"cols\": 2, \"min\": -1, \"max\": -1, \"count_at_min\": 4, \"voids\": 0, "
        "\"kept_voids\": 0, \"pit_level\": 0, \"passes\": 1, \"cells_filled\": 0, \"edge_voids_filled\": 0, "
        "\"cells_left\": 4, "))
        << report[2];
    EXPECT_TRUE(report[3].find("\"status\": \"written\"") != std::string::npos) << report[3];

    // Without the malformed tile, the lack of data decides the status.
    const ProgramRun lack = run_karven_fill(folder, "-q --output-dir out --overwrite tiles/flat.asc tiles/b.asc");
    // -q silences the message but not the status. --overwrite is needed because the first run left
    // out/b_karv.asc behind.
    EXPECT_EQ(lack.status, 3);
    EXPECT_EQ(lack.err, "");
}

// Checks the names that --suffix gives, then the one use that is refused: an empty suffix with the
// outputs going to the inputs' own folder.
TEST(FillBatch, SuffixNamesTheOutputsAndAnEmptyOneNeedsAnotherFolder)
{
    const std::string grid = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                             "-9999 10 12.5\n11 10 10\n";
    // For a refused case the list of written files is empty, and the message must match in full.
    const struct {
        const char *options;
        int status;
        std::vector<std::string> written; // in out/, or the message
        const char *error;
    } cases[] = {
        {"--output-dir out", 0, {"out/a_karv.asc", "out/b_karv.asc"}, ""},
        {"--suffix _v2 --output-dir out", 0, {"out/a_v2.asc", "out/b_v2.asc"}, ""},
        {"--suffix '' --output-dir out", 0, {"out/a.asc", "out/b.asc"}, ""},
        {"--suffix '' -f raw32 --out-unit mm --output-dir out", 0,
         {"out/a_m4.hdr", "out/a_m4.raw", "out/a_m4.txt", "out/b_m4.hdr", "out/b_m4.raw", "out/b_m4.txt"}, ""},
        // The inputs' own folder, however it is spelt, even for an output of another format.
        {"--suffix '' --output-dir tiles", 2, {},
         "karven-fill: --suffix '': the outputs keep their inputs' names, and --output-dir 'tiles' holds INPUT "
         "'tiles/a.asc': give another folder, or a suffix; try 'karven-fill --help'\n"},
        {"--suffix '' -f raw32 --out-unit mm --output-dir out/../tiles", 2, {},
         "karven-fill: --suffix '': the outputs keep their inputs' names, and --output-dir 'out/../tiles' holds INPUT "
         "'tiles/a.asc': give another folder, or a suffix; try 'karven-fill --help'\n"},
    };
    // A fresh folder for each case: outputs of an earlier case would be refused as existing, since
    // no case gives --overwrite.
    for (const auto &c : cases) {
        TempFolder folder;
        folder.write("tiles/a.asc", grid);
        folder.write("tiles/b.asc", grid);
        std::filesystem::create_directories(folder.path() / "out");
        const ProgramRun r = run_karven_fill(folder, std::string("-q ") + c.options + " tiles/a.asc tiles/b.asc");
        EXPECT_EQ(r.status, c.status) << c.options << ": " << r.err;
        EXPECT_EQ(r.err, c.error) << c.options;
        std::vector<std::string> files = c.written;
        // The inputs are added to the expected files, so a refused case must leave exactly the two
        // of them, and an accepted case must not remove or rename them.
        files.insert(files.end(), {"tiles/a.asc", "tiles/b.asc"});
        std::sort(files.begin(), files.end());
        EXPECT_EQ(folder.files(), files) << c.options;
    }
}

// More tiles than jobs, each with its own value, so that a buffer or a file name shared by mistake
// between tiles running together would show as a wrong cell or a missing file.
TEST(FillBatch, FortyTinyTilesAtOnceEachWithTheModeTheUmaskGives)
{
    // Tile k: a pit among three cells of k + 4 m, which it takes; written in millimetres.
    TempFolder folder;
    // Built already in sorted order, as the listing is compared without sorting: the numbers are
    // padded to two digits, since t10 would come before t2, and the endings run .hdr, .raw, .txt.
    std::vector<std::string> expected;
    for (int k = 0; k < 40; k++) {
        const std::string name = (k < 10 ? "t0" : "t") + std::to_string(k);
        const std::string v = std::to_string(k + 4);
        folder.write("tiles/" + name + ".asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                               "nodata_value -9999\n-1 " + v + "\n" + v + " " + v + "\n");
        for (const char *end : {".hdr", ".raw", ".txt"})
            expected.push_back("out/" + name + "_karv_m4" + end);
    }
    std::filesystem::create_directories(folder.path() / "out");
    const ProgramRun r = testing::run_in_folder(
        folder, "sh -c \"umask 027 && exec '" KARVEN_FILL_BINARY "' -q -j 8 -f raw32 --out-unit mm --output-dir out tiles/*.asc\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> written = folder.files();
    std::erase_if(written, [](const std::string &f) { return f.starts_with("tiles/"); });
    EXPECT_EQ(written, expected);
    for (int k = 0; k < 40; k++) {
        const std::string name = (k < 10 ? "out/t0" : "out/t") + std::to_string(k) + "_karv_m4.raw";
        // The pit takes the mean of its three neighbours, so all four cells are equal: for tile 0,
        // (4 + 4 + 4) / 3 = 4 m, written as 4000 four times.
        EXPECT_EQ(folder.read(name), little_endian<std::int32_t>(std::vector<std::int64_t>(4, (k + 4) * 1000))) << name;
    }
    // Files are made with 0666 less the umask: 0666 without 027 is 0640, read and write for the
    // owner and read for the group. An output left with the 0600 that mkstemp gives would fail
    // here.
    for (const std::string &file : written)
        EXPECT_EQ(std::filesystem::status(folder.path() / file).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read)
            << file;
}

// The same command is run without --overwrite and then with it. The first must be refused as a
// usage error, status 2, with the old content untouched; the second replaces it.
TEST(FillBatch, ExistingOutputIsKeptWithoutOverwrite)
{
    TempFolder folder;
    folder.write("g.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n-1 4\n4 4\n");
    folder.write("g_out.asc", "an earlier output");
    const ProgramRun kept = run_karven_fill(folder, "g.asc g_out.asc");
    EXPECT_EQ(kept.status, 2);
    EXPECT_EQ(kept.err, "karven-fill: OUTPUT 'g_out.asc' exists; give --overwrite to replace it; try 'karven-fill "
                        "--help'\n");
    EXPECT_EQ(folder.read("g_out.asc"), "an earlier output");
    const ProgramRun replaced = run_karven_fill(folder, "--overwrite --progress g.asc g_out.asc");
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    // Off a terminal, --progress gives the line of each input, and nothing in place.
    EXPECT_TRUE(testing::without_seconds(replaced.err) ==
                "karven-fill: g.asc -> g_out.asc: written, 1 pass, 1 cells filled, 0 cells still at or below the "
                "pit level, T s\n")
        << replaced.err;
    // The whole earlier text is gone, and the pit of -1 has become (4 + 4 + 4) / 3.
    EXPECT_TRUE(folder.read("g_out.asc").ends_with("\n4.000000\t4.000000\t4.000000\t4.000000\t"));
}

// One raster is given its missing pieces in turn, so each run gets past the previous complaint and
// meets the next: the descriptor, the pixel size, the corner, and at last a range the output can't
// hold.
TEST(FillBatch, WhatTheInputLacksIsAFailureNamingItsOption)
{
    TempFolder folder;
    folder.write("u_m4.raw", little_endian<std::int32_t>({-9, -5, 7, 7}));
    const ProgramRun no_descriptor = run_karven_fill(folder, "--in-unit m u_m4.raw out.asc");
    EXPECT_EQ(no_descriptor.status, 1);
    EXPECT_EQ(no_descriptor.err, "karven-fill: u_m4.txt: the descriptor of u_m4.raw cannot be opened\n");
    // The descriptor now exists, but its last line, 0, gives no pixel size; that is what the next
    // run must complain of.
    folder.write("u_m4.txt", "2\n2\n4\n-9\n7\n0\n");
    const ProgramRun no_pixel = run_karven_fill(folder, "--in-unit m u_m4.raw out_m4.raw");
    EXPECT_EQ(no_pixel.err, "karven-fill: u_m4.raw gives no pixel size: give one with --pixel-size\n");
    const ProgramRun no_corner = run_karven_fill(folder, "--in-unit m --pixel-size 1 u_m4.raw out.asc");
    EXPECT_EQ(no_corner.err, "karven-fill: u_m4.raw gives no lower-left corner for the ASCII grid out.asc: give one "
                             "with --corner X,Y\n");
    // The -9 m pit is filled, the -5 m cell above the pit level stays: no 16-bit cell holds it.
    const ProgramRun too_wide = run_karven_fill(folder, "--in-unit m --pixel-size 1 --pits -6 u_m4.raw out_m2.raw");
    // This is known only after the repair: with pits at or below -6 the -9 becomes (-5 + 7 + 7) /
    // 3 = 3, which leaves -5 as the lowest cell.
    EXPECT_EQ(too_wide.status, 1);
    EXPECT_EQ(too_wide.err, "karven-fill: out_m2.raw: the repaired DEM does not fit a 16 bits raster in meters: its "
                            "cells are -5 to 7, the raster holds 0 to 65535\n");
    // None of the four runs left an output or a companion file, not even the last one, which
    // failed after the repair.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"u_m4.raw", "u_m4.txt"}));
}

// The least grid karven-fill fills is karven's, refused with karven's message.
TEST(FillBatch, GridOfOneRowIsRefusedNamingItsSize)
{
    TempFolder folder;
    // The pit of -2 has neighbours on both sides to fill it from, so it is the grid's size that is
    // refused and not a lack of data.
    folder.write("line.asc", "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n1 -2 3\n");
    const ProgramRun r = run_karven_fill(folder, "line.asc out.asc");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "karven-fill: line.asc: the DEM has 1 lines and 3 columns; pits can be filled only in a DEM of "
                     "at least 2 lines and 2 columns\n");
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"line.asc"}));
}

// An input that cannot be opened is told with the system's reason, whatever it is.
TEST(FillBatch, InputThatCannotBeOpenedSaysWhy)
{
    TempFolder folder;
    const std::string grid = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n-1 4\n4 5\n";
    folder.write("g.asc", grid);
    folder.write("secret.asc", grid);
    folder.write("p.asc", grid);
    // A directory standing where the projection should be: the grid itself is readable, yet the
    // run must fail rather than drop the projection in silence. The d.asc and u_m4.txt directories
    // below do the same for an input and a descriptor.
    std::filesystem::create_directories(folder.path() / "p.prj");
    folder.write("u_m4.raw", little_endian<std::int32_t>({-9, 5, 7, 7}));
    std::filesystem::create_directories(folder.path() / "d.asc");
    std::filesystem::create_directories(folder.path() / "u_m4.txt");
    // The link points to itself, so resolving it ends with the system's error for too many levels
    // of links.
    std::filesystem::create_symlink("loop.asc", folder.path() / "loop.asc");
    // Opened to all so that the unprivileged user of the last case can enter the folder; the
    // refusal must come from secret.asc alone.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    std::filesystem::permissions(folder.path() / "secret.asc", std::filesystem::perms::none);
    // Root reads anything: the file is unreadable to an ordinary user.
    const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // __limit__ and __user__ are markers, not arguments: the loop below replaces the whole command
    // for them.
    const struct {
        std::string command;
        std::string err;
    } cases[] = {
        {"none.asc o.asc", "none.asc: no such file"},
        {"d.asc o.asc", "d.asc: cannot be opened: Is a directory"},
        {"loop.asc o.asc", "loop.asc: cannot be opened: Too many levels of symbolic links"},
        {"g.asc/x.asc o.asc", "g.asc/x.asc: cannot be opened: Not a directory"},
        {"--in-unit m --pixel-size 1 u_m4.raw o.asc",
         "u_m4.txt: the descriptor of u_m4.raw cannot be opened: Is a directory"},
        {"p.asc o.asc", "p.prj: the projection is there but cannot be read: Is a directory"},
        {"__limit__", "g.asc: cannot be opened: Too many open files"},
        {"__user__", "secret.asc: cannot be opened: Permission denied"},
    };
    for (const auto &c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.command == "__limit__")
            continue; // the sanitizers' own checks need files of their own
#endif
        std::string command = "'" KARVEN_FILL_BINARY "' " + c.command;
        // Standard input, output and error and the report that waits for the end hold the four
        // files a process may have open (anything else inherited is closed first).
        if (c.command == "__limit__")
            command = "sh -c \"exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4; exec '" KARVEN_FILL_BINARY
                      "' --report r.jsonl g.asc o.asc\"";
        // When the test isn't run by root, as_user is empty and the program runs directly: a file
        // without permissions is closed to its ordinary owner too.
        if (c.command == "__user__")
            command = as_user + "'" KARVEN_FILL_BINARY "' secret.asc o.asc";
        const ProgramRun r = testing::run_in_folder(folder, command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, "karven-fill: " + c.err + "\n") << c.command;
        // The cases share one folder, so this also keeps them independent: an o.asc left by one
        // would be met as an existing output by the next.
        EXPECT_FALSE(folder.exists("o.asc")) << c.command;
    }
}

// A projection whose open fails for a reason of the process's own (no descriptor left) is looked
// at apart: one that is not there is none, one that is there is told as unreadable, with the reason.
TEST(FillBatch, ProjectionThatCannotBeOpenedIsToldAsWhatItIs)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own checks need files of their own";
#endif
    TempFolder folder;
    const std::string grid = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n-1 4\n4 5\n";
    folder.write("alone.asc", grid);
    folder.write("placed.asc", grid);
    folder.write("placed.prj", "PROJCS[\"placed\"]");
    // Standard input, output and error and the input hold the four files a process may have open.
    const auto limited = [&](const std::string &arguments) {
        // ulimit -n 4 allows descriptors 0 to 3. No --report is given here, unlike in the test
        // above, so descriptor 3 is free for the input and it is the projection's open that fails,
        // whether the file is there or not.
        return testing::run_in_folder(folder, "sh -c \"exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4; exec '" KARVEN_FILL_BINARY
                                              "' " + arguments + "\"");
    };
    const ProgramRun alone = limited("alone.asc o.asc");
    // Having no descriptor left must not be taken for an unreadable projection: alone.asc has
    // none, so the run succeeds and writes no o.prj.
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_TRUE(folder.exists("o.asc"));
    EXPECT_FALSE(folder.exists("o.prj"));
    const ProgramRun placed = limited("placed.asc p.asc");
    // Here the projection exists, so the run fails and writes no grid: an output without its
    // projection would look complete.
    EXPECT_EQ(placed.status, 1);
    EXPECT_EQ(placed.err, "karven-fill: placed.prj: the projection is there but cannot be read: Too many open files\n");
    EXPECT_FALSE(folder.exists("p.asc"));
}

// What karven-fill says reaches the terminal escaped and whole: the names it is given and the
// values a file holds.
TEST(FillBatch, ControlCharactersInNamesAndValuesAreShownEscaped)
{
    TempFolder folder;
    // The NUL is added as a character of its own, because a string literal holding it would be cut
    // there when turned into a std::string. The message must show what follows it, "tail", as
    // well.
    folder.write("esc.asc", std::string("ncols 2\x1b]0;owned\x07") + '\0' + "tail\nnrows 2\n");
    const ProgramRun value = run_karven_fill(folder, "--report r.jsonl esc.asc o.asc");
    EXPECT_EQ(value.status, 1);
    EXPECT_EQ(value.err, "karven-fill: esc.asc: line 1: ncols is '2\\x1b]0;owned\\x07\\x00tail', not a whole number "
                         "above 0 within the range of int\n");
    // The shell's printf makes the raw bytes. Octal 033 is the escape character, shown as \x1b,
    // while a carriage return has the short form \r.
    const ProgramRun name = run_karven_fill(folder, "\"$(printf '\\033[2Jgone\\r.asc')\" o.asc");
    EXPECT_EQ(name.status, 1);
    EXPECT_EQ(name.err, "karven-fill: \\x1b[2Jgone\\r.asc: no such file\n");
    const ProgramRun option = run_karven_fill(folder, "--pits \"$(printf '\\033[2J')\" esc.asc o.asc");
    // A bad option value is a usage error, status 2, found before esc.asc is read; otherwise the
    // malformed grid would give status 1 as above.
    EXPECT_EQ(option.status, 2);
    EXPECT_EQ(option.err, "karven-fill: --pits: '\\x1b[2J' is not le0, min, voids or a finite decimal number; try "
                          "'karven-fill --help'\n");
}

// Nonsense sizes are refused naming the file, and the option, before anything is written.
TEST(FillBatch, NegativeAndZeroSizesAreRefused)
{
    TempFolder folder;
    folder.write("neg.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize -1\nnodata_value 0\n-1 4\n4 5\n");
    folder.write("u_m4.raw", little_endian<std::int32_t>({-9, 5, 7, 7}));
    folder.write("u_m4.txt", "2\n2\n4\n-9\n7\n-2\n");
    folder.write("z_m4.raw", little_endian<std::int32_t>({-9, 5, 7, 7}));
    folder.write("z_m4.txt", "2\n2\n4\n-9\n7\n0\n");
    // A bad size found in a file, or in its combination with the options, ends with 1, and a bad
    // option with 2. A 0 means "not given" in a descriptor, but as --pixel-size it is refused. In
    // the last case both numbers are finite, yet the far edge, 1e308 + 2 * 1e308, exceeds the
    // largest double, about 1.8e308.
    const struct {
        const char *arguments;
        int status;
        const char *err;
    } cases[] = {
        {"neg.asc o.asc", 1, "neg.asc: line 5: cellsize is '-1', not a finite decimal number of 0 or more"},
        {"--in-unit m u_m4.raw o_m4.raw", 1,
         "u_m4.txt: line 6: the pixel size is '-2', not a finite decimal number of 0 or more"},
        {"--in-unit m --pixel-size 0 z_m4.raw o_m4.raw", 2,
         "--pixel-size: '0' is not a size: a cell is more than 0 metres wide; try 'karven-fill --help'"},
        {"--in-unit m --pixel-size -1 z_m4.raw o_m4.raw", 2,
         "--pixel-size: '-1' is not a size: a cell is more than 0 metres wide; try 'karven-fill --help'"},
        {"--in-unit m --pixel-size 1e308 --corner 1e308,0 z_m4.raw o_m4.raw", 1,
         "z_m4.raw: the corner (1e+308, 0) and the pixel size 1e+308 put the grid's edges beyond the range of numbers"},
    };
    for (const auto &c : cases) {
        const ProgramRun r = run_karven_fill(folder, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.err, std::string("karven-fill: ") + c.err + "\n") << c.arguments;
    }
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"neg.asc", "u_m4.raw", "u_m4.txt", "z_m4.raw", "z_m4.txt"}));
}

// Cells that no integer holds are told as numbers, not wrapped into one.
TEST(FillBatch, OutputRangeBeyondIntegersIsToldInNumbers)
{
    TempFolder folder;
    // The pit of -1 becomes about 3.3e299, the mean of 4, 3 and 1e300, so the repaired cells run
    // from 3 to 1e300. Converting such a value to an integer before the range check would be
    // undefined behaviour.
    folder.write("big.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n-1 4\n3 1e300\n");
    const ProgramRun r = run_karven_fill(folder, "big.asc o_m2.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "karven-fill: o_m2.raw: the repaired DEM does not fit a 16 bits raster in meters: its cells are 3 "
                     "to 1e+300, the raster holds 0 to 65535\n");
    EXPECT_EQ(folder.files(), std::vector<std::string>{"big.asc"});
}

// The help and the version, like the report, fail when standard output takes nothing.
TEST(FillBatch, HelpToAFullStandardOutputFails)
{
    TempFolder folder;
    // /dev/full opens normally and refuses the writes. So short a text may sit in a buffer until
    // it is flushed, so the program has to check the flush as well to end with status 1.
    for (const char *flag : {"--help", "--version"}) {
        const ProgramRun r =
            testing::run_in_folder(folder, std::string("sh -c \"'" KARVEN_FILL_BINARY "' ") + flag + " > /dev/full\"");
        EXPECT_EQ(r.status, 1) << flag;
        EXPECT_EQ(r.err, "karven-fill: cannot write to standard output\n") << flag;
    }
}

// A survey split among invocations by GNU parallel, as docs/mosaics.md shows: groups of tiles, a
// report each, merged at the end.
TEST(FillBatch, GnuParallelRunsGroupsOfTilesWithTheirOwnReports)
{
    if (std::system("parallel --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (tools/setup.sh installs it)";
    TempFolder folder;
    // Tile t3 has a void among three cells of 3, which it takes: the value k in an output ties it
    // to its input.
    for (int k = 1; k <= 7; k++)
        folder.write("tiles/t" + std::to_string(k) + ".asc",
                     "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n-9999 " +
                         std::to_string(k) + "\n" + std::to_string(k) + " " + std::to_string(k) + "\n");
    std::filesystem::create_directories(folder.path() / "out");
    std::filesystem::create_directories(folder.path() / "reports");
    // -N 3 hands out the 7 tiles as groups of 3, 3 and 1. {} is the group's tiles and {#} the
    // job's number, which keeps jobs running together from writing the same report. The reports
    // are merged only if parallel returns 0.
    const ProgramRun r = testing::run_in_folder(
        folder, "sh -c \"ls tiles/*.asc | parallel -N 3 '" KARVEN_FILL_BINARY
                "' -q --output-dir out --report reports/{#}.jsonl {} && cat reports/*.jsonl > survey.jsonl\"");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> survey = lines_of(folder.read("survey.jsonl"));
    ASSERT_EQ(survey.size(), 7u);
    for (int k = 1; k <= 7; k++) {
        const std::string name = "t" + std::to_string(k);
        EXPECT_TRUE(folder.read("out/" + name + "_karv.asc").ends_with("\t" + std::to_string(k) + ".000000\t")) << name;
        // Exactly one written line per tile: a tile lost between groups gives 0, and one given to
        // two groups gives 2. Searching by name avoids relying on the order of the merged lines.
        EXPECT_EQ(std::count_if(survey.begin(), survey.end(),
                                [&](const std::string &line) {
                                    return line.starts_with("{\"input\": \"tiles/" + name + ".asc\"") &&
                                           line.find("\"status\": \"written\"") != std::string::npos;
                                }),
                  1)
            << name;
    }
    EXPECT_EQ(folder.files().size(), 7u + 7u + 3u + 1u); // tiles, outputs, three reports, the survey
}

} // namespace
} // namespace karven
