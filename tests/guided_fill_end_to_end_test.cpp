// karven-fill --guide: the real binary fills voids from a second DEM, on fixtures made here from a
// window of the lidar tile with GDAL; its refusals, each naming the file or the option.
#include <gtest/gtest.h>

#include <gdal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "gdal_tools.h"
#include "grid_helpers.h"
#include "guide_raster.h"
#include "guided_fill.h"
#include "voids.h"

namespace karven {
namespace {

using testing::GdalToolsTest;
using testing::ProgramRun;
using testing::run_karven_fill;

// Drives the real karven-fill binary over small GeoTIFFs cut from a lidar tile. Each test starts
// from truth.tif, the whole ground, and input.tif, the same ground with voids punched in it, then
// derives its own guide from truth.tif. Filled output is read back and compared either with
// truth.tif or with the same fill done in-process. The refusals are checked by exit status, by the
// text on standard error and by the absence of an output.
class GuidedFillRun : public GdalToolsTest {
protected:
    void SetUp() override
    {
        GdalToolsTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // fixture would go on to run the tools.
        if (IsSkipped())
            return;
        // 100 x 120 cells of lidar ground, with a lake inside and a cut at the corner.
        tool("gdal_translate -q -srcwin 300 300 120 100 -a_nodata -9999 '" KARVEN_LIDAR_TILE "' truth.tif");
        // truth.tif stays whole as the reference. The copy keeps its -9999 nodata value, so the
        // cells punched below read as voids.
        tool("gdal_translate -q truth.tif input.tif");
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen((folder.path() / "input.tif").c_str(), GA_Update);
        ASSERT_NE(ds, nullptr);
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        for (int i = 0; i < 100; i++) {
            float row[120];
            ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, i, 120, 1, row, 120, 1, GDT_Float32, 0, 0), CE_None);
            for (int j = 0; j < 120; j++)
                if (std::hypot(i - 50, j - 60) < 25 || (i < 10 && j < 15))
                    row[j] = -9999.0f;
            ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, i, 120, 1, row, 120, 1, GDT_Float32, 0, 0), CE_None);
        }
        // Closing flushes the rewritten rows to disk. The binary runs as another process and could
        // otherwise read a file without its voids.
        GDALClose(ds);
    }

    // Must stay the same condition as in SetUp: the lake is a disc of radius 25 around row 50,
    // column 60, and the cut is 10 rows by 15 columns.
    bool is_void(int i, int j) const { return std::hypot(i - 50, j - 60) < 25 || (i < 10 && j < 15); }
};

// The guide is the truth raised by 7.5 m through its band's offset: every void comes back as the
// truth, every other cell as it was.
TEST_F(GuidedFillRun, GuideOffByAConstantFillsTheTruth)
{
    // The offset goes into the band's metadata and the stored cells stay as they are, so the guide
    // stands 7.5 m high only if the reader applies it.
    tool("gdal_translate -q -a_offset 7.5 truth.tif guide.tif");
    const Grid<double> truth = cells_of("truth.tif");
    for (const char *method : {"harmonic", "biharmonic"}) {
        const std::string out = std::string(method) + ".tif";
        // Float64 output keeps the 1e-9 comparison meaningful: near 100, neighbouring 32-bit
        // floats are already about 7.6e-6 apart.
        const ProgramRun r =
            run_karven_fill(folder, std::string("--method ") + method + " --guide guide.tif --ot Float64 input.tif " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        const Grid<double> filled = cells_of(out);
        int voids = 0;
        for (int i = 0; i < 100; i++)
            for (int j = 0; j < 120; j++) {
                if (!is_void(i, j)) {
                    EXPECT_EQ(filled[i][j], truth[i][j]) << method << " " << i << "," << j;
                    continue;
                }
                voids++;
                EXPECT_NEAR(filled[i][j], truth[i][j], 1e-9) << method << " " << i << "," << j;
            }
        // Guards against a loop that found no voids to compare: the disc holds 1941 cells and the
        // cut 150, 2091 in all.
        EXPECT_GT(voids, 1900);
    }
}

// A coarser guide in geographic coordinates, read by the binary as the library reads it: the
// same bits as the guided fill in-process.
TEST_F(GuidedFillRun, ReprojectedCoarserGuideFillsAsTheLibrary)
{
    tool("gdalwarp -q -t_srs EPSG:4326 -tr 0.0001 0.0001 -r average truth.tif guide.tif");
    const ProgramRun r = run_karven_fill(folder, "--method harmonic --guide guide.tif --ot Float64 input.tif out.tif");
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string input = (folder.path() / "input.tif").string();
    gdal::GdalInput in = gdal::read_raster(input, 1);
    mark_voids(in.cells, -9999.0, false);
    gdal::GuideTarget target;
    target.cell_size = in.placement.cell_size;
    target.x_left = *in.placement.x_min;
    // The placement gives the lower edge while the target wants the upper one, hence the 100 rows
    // of cells added to y_min.
    target.y_top = *in.placement.y_min + 100 * target.cell_size;
    target.rows = 100;
    target.cols = 120;
    target.coordinate_system = in.placement.coordinate_system;
    Grid<double> guide = gdal::read_guide((folder.path() / "guide.tif").string(), target);
    // Fills in.cells in place and returns only the counts, so the grid compared below is in.cells
    // itself.
    const GuidedFill expected =
        guided_fill(in.cells, std::move(guide), -HUGE_VAL, -HUGE_VAL, 0, FillMethod::harmonic, 1);
    // The lake and the corner cut do not touch, so they are two groups, and the guide must reach
    // both.
    EXPECT_EQ(expected.guided_groups, 2);
    EXPECT_TRUE(testing::same_bits(cells_of("out.tif"), in.cells));
}

TEST_F(GuidedFillRun, RefusalsNameTheFileOrTheOption)
{
    tool("gdal_translate -q truth.tif guide.tif");
    tool("gdal_translate -q truth.tif unplaced.tif");
    // Clears only the coordinate system, so this guide is refused for that alone.
    tool("gdal_edit.py -a_srs '' unplaced.tif");
    // Moves the guide's corners to x 0 to 120 and y 0 to 100 but keeps its coordinate system, so
    // it is the place that fails to meet the input.
    tool("gdal_translate -q -a_ullr 0 100 120 0 truth.tif elsewhere.tif");
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    const std::string hint = "; try 'karven-fill --help'\n";
    // Refused options end with status 2 and the hint, unusable guide files with status 1 and no
    // hint. The guide named out.tif does not exist, yet the clash with OUTPUT is what gets
    // reported.
    for (const Case &c : {
             Case{"--guide guide.tif input.tif out.tif", 2,
                  "karven-fill: --guide: the guide's shape is corrected by a solved fill: give --method harmonic "
                  "or biharmonic" + hint},
             Case{"--method harmonic --mosaic --output-dir . --guide guide.tif input.tif", 2,
                  "karven-fill: --guide: a mosaic's repair does not take a guide yet: repair its rasters one by "
                  "one, or give no --guide" + hint},
             Case{"--method harmonic --tile-size 64 --guide guide.tif input.tif out.tif", 2,
                  "karven-fill: --guide: a repair a window at a time does not take a guide yet: give no "
                  "--tile-size" + hint},
             Case{"--method harmonic --guide out.tif input.tif out.tif", 2,
                  "karven-fill: OUTPUT 'out.tif' would replace the guide 'out.tif'" + hint},
             Case{"--method harmonic --guide unplaced.tif input.tif out.tif", 1,
                  "karven-fill: unplaced.tif: has no coordinate system, and the grid it would guide has one: give "
                  "the guide one\n"},
             Case{"--method harmonic --guide elsewhere.tif input.tif out.tif", 1,
                  "karven-fill: elsewhere.tif: lies nowhere on the grid it would guide\n"},
         }) {
        const ProgramRun r = run_karven_fill(folder, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << "\n" << r.err;
        // The cases share one folder, so a file left by one would also show up in those after it.
        EXPECT_FALSE(folder.exists("out.tif")) << c.arguments;
    }
    // A raw raster placed nowhere: four 32-bit cells, two of them pits.
    std::string cells;
    // Writes each value lowest byte first, shifting it as unsigned: -9 becomes F7 FF FF FF.
    for (const std::int32_t v : {-9, -5, 7, 7})
        for (int k = 0; k < 4; k++)
            cells += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xff);
    folder.write("u_m4.raw", cells);
    // The -9 and 7 are the smallest and largest cells above. The last line, the pixel size, is 0,
    // so the run below gives --pixel-size and lacks only the corner.
    folder.write("u_m4.txt", "2\n2\n4\n-9\n7\n0\n");
    const ProgramRun unplaced_input =
        run_karven_fill(folder, "--in-unit m --pixel-size 1 --method harmonic --guide guide.tif u_m4.raw out_m4.raw");
    EXPECT_EQ(unplaced_input.status, 1);
    EXPECT_EQ(unplaced_input.err, "karven-fill: u_m4.raw gives no lower-left corner to place the guide guide.tif on: "
                                  "give one with --corner X,Y\n");
    EXPECT_FALSE(folder.exists("out_m4.raw"));

    const ProgramRun missing = run_karven_fill(folder, "--method harmonic --guide missing.tif input.tif out.tif");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("karven-fill: missing.tif: cannot be read as a guide: No such file or directory\n"),
              std::string::npos)
        << missing.err;
    EXPECT_FALSE(folder.exists("out.tif"));
}

} // namespace
} // namespace karven
