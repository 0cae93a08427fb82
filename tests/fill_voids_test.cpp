// karven-fill's voids, the real binary: the NaN cells of an ASCII grid as GDAL writes them, the
// voids at the border that the filling extrapolates, and what the report says of both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gdal_raster.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven;
using testing::run_karven_fill;
using testing::TempFolder;

// 5 x 5 cells, every value exact in binary: three voids at the top-left corner, a fourth joined to
// them through a corner only, and one hole inside that touches no other void.
const std::string corner_voids_asc = "ncols 5\nnrows 5\nxllcorner 500000\nyllcorner 4000000\ncellsize 2\n"
                                     "NODATA_value -9999\n"
                                     "-9999 -9999 10 10.5 11\n"
                                     "-9999 10.25 10.5 10.75 11\n"
                                     "10.25 -9999 10.75 11 11.25\n"
                                     "10.5 10.75 11 -9999 11.5\n"
                                     "10.75 11 11.25 11.5 11.75\n";

// The repaired grid, in one pass. The corner first: (0, 0) = 10.25 from its one valid neighbour;
// then the top row: (0, 1) = (10.25 + 10.5 + 10.25 + 10) / 4 = 10.25; the left column: (1, 0) =
// four times 10.25 over 4; the interior: (2, 1) = 84.25 / 8 = 10.53125 and (3, 3) = 90 / 8.
const std::string corner_voids_repaired = "10.250000\t10.250000\t10.000000\t10.500000\t11.000000\t"
                                          "10.250000\t10.250000\t10.500000\t10.750000\t11.000000\t"
                                          "10.250000\t10.531250\t10.750000\t11.000000\t11.250000\t"
                                          "10.500000\t10.750000\t11.000000\t11.250000\t11.500000\t"
                                          "10.750000\t11.000000\t11.250000\t11.500000\t11.750000\t";

// The part of a report line from "voids" to "cells_left".
std::string counts_of(const std::string &report)
{
    const std::size_t from = report.find("\"voids\""), to = report.find(", \"seconds\"");
    return from == std::string::npos || to == std::string::npos ? report : report.substr(from, to - from);
}

TEST(FillVoids, VoidsJoinedToTheBorderAreCountedAmongTheFilled)
{
    TempFolder folder;
    folder.write("e.asc", corner_voids_asc);
    const ProgramRun r = run_karven_fill(folder, "--progress --report - e.asc out.asc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folder.read("out.asc").ends_with("nodata_value -9999.9999\n" + corner_voids_repaired));
    EXPECT_EQ(counts_of(r.out), "\"voids\": 5, \"kept_voids\": 0, \"pit_level\": 0, \"passes\": 1, \"cells_filled\": 5, "
                                "\"edge_voids_filled\": 4, \"cells_left\": 0");
    EXPECT_EQ(testing::without_seconds(r.err),
              "karven-fill: e.asc -> out.asc: written, 1 pass, 5 cells filled (4 of them voids joined to the border), "
              "0 cells still at or below the pit level, T s\n");

    // Kept, they are none of the filled.
    const ProgramRun kept = run_karven_fill(folder, "--progress --keep-edge-voids --report - e.asc kept.asc");
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(counts_of(kept.out), "\"voids\": 1, \"kept_voids\": 4, \"pit_level\": 0, \"passes\": 1, "
                                   "\"cells_filled\": 1, \"edge_voids_filled\": 0, \"cells_left\": 0");
    EXPECT_EQ(testing::without_seconds(kept.err), "karven-fill: e.asc -> kept.asc: written, 1 pass, 1 cells filled, 0 "
                                                  "cells still at or below the pit level, T s\n");
}

TEST(FillVoids, LowestAmongVoidsIsAPitLevelBelowEveryElevation)
{
    TempFolder folder;
    folder.write("e.asc", corner_voids_asc);
    const ProgramRun r = run_karven_fill(folder, "--pits min --report - e.asc out.asc");
    ASSERT_EQ(r.status, 0) << r.err;
    // The voids alone are pits: the same repair as at the level 0, where no elevation is a pit either.
    EXPECT_TRUE(folder.read("out.asc").ends_with(corner_voids_repaired));
    EXPECT_EQ(counts_of(r.out), "\"voids\": 5, \"kept_voids\": 0, \"pit_level\": -1.7976931348623157e+308, "
                                "\"passes\": 1, \"cells_filled\": 5, \"edge_voids_filled\": 4, \"cells_left\": 0");
    // Without voids the level is the lowest elevation.
    folder.write("f.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n3.5 4\n4 5\n");
    const ProgramRun f = run_karven_fill(folder, "--pits min --report - f.asc f_out.asc");
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(counts_of(f.out), "\"voids\": 0, \"kept_voids\": 0, \"pit_level\": 3.5, \"passes\": 1, "
                                "\"cells_filled\": 1, \"edge_voids_filled\": 0, \"cells_left\": 0");
}

class FillVoidsFromGdal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gdal::available() || std::system("gdal_translate --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "karven-fill is built without GDAL, or GDAL's tools are not installed";
    }

    void tool(const std::string &command)
    {
        const ProgramRun r = testing::run_in_folder(folder, command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }

    TempFolder folder;
};

TEST_F(FillVoidsFromGdal, NanCellsOfAnAsciiGridAreVoidsAsInItsGeoTiff)
{
    folder.write("e.asc", corner_voids_asc);
    // A Float32 GeoTIFF whose voids are NaN and whose nodata is NaN, and GDAL's ASCII grid of it.
    tool("gdalwarp -q -ot Float32 -srcnodata -9999 -dstnodata nan e.asc n.tif");
    std::filesystem::create_directories(folder.path() / "dem");
    tool("gdal_translate -q -of AAIGrid n.tif dem/n.asc");
    const std::string text = folder.read("dem/n.asc");
    ASSERT_NE(text.find("NODATA_value  nan\n"), std::string::npos) << text;
    ASSERT_NE(text.find("\n nan nan 10.0 10.5 11\n"), std::string::npos) << text;

    const ProgramRun r = run_karven_fill(folder, "--report - dem/n.asc from_asc.asc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(counts_of(r.out), "\"voids\": 5, \"kept_voids\": 0, \"pit_level\": 0, \"passes\": 1, \"cells_filled\": 5, "
                                "\"edge_voids_filled\": 4, \"cells_left\": 0");
    ASSERT_EQ(run_karven_fill(folder, "n.tif from_tif.asc").status, 0);
    ASSERT_EQ(run_karven_fill(folder, "e.asc from_nodata.asc").status, 0);
    EXPECT_EQ(folder.read("from_asc.asc"), folder.read("from_tif.asc"));
    EXPECT_EQ(folder.read("from_asc.asc"), folder.read("from_nodata.asc"));
    EXPECT_TRUE(folder.read("from_asc.asc").ends_with(corner_voids_repaired));

    // Kept at the border, they are written as the nodata of a GeoTIFF.
    ASSERT_EQ(run_karven_fill(folder, "--keep-edge-voids dem/n.asc kept.tif").status, 0);
    const gdal::GdalInput kept = gdal::read_raster((folder.path() / "kept.tif").string(), 1);
    EXPECT_EQ(kept.nodata, -9999.0);
    EXPECT_EQ(kept.cells[0][0], -9999.0);
    EXPECT_EQ(kept.cells[2][1], -9999.0);
    EXPECT_EQ(kept.cells[3][3], 11.25);

    // karven has no voids: for it a NaN is still no elevation.
    const ProgramRun karven = run_karven(folder, "dem n 0 0 0 0 0\n");
    EXPECT_EQ(karven.status, 1);
    EXPECT_EQ(karven.err,
              "\nkarven: dem/n.asc: line 7: the value 'nan' of row 0, column 0 is not a finite decimal number\n");
}

} // namespace
} // namespace karven
