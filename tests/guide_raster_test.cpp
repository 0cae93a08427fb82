// A guide warped onto a grid by GDAL's warper, from fixtures made here with GDAL: guides of planes,
// which bilinear interpolation gives back exactly wherever it reads four valid cells, so that
// each cell's expected value is the plane at the cell's centre, taken where the guide lies.
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "grid_helpers.h"
#include "guide_raster.h"

namespace karven {
namespace {

namespace fs = std::filesystem;
using gdal::GuideRefused;
using gdal::GuideTarget;
using gdal::read_guide;

std::string wkt_of(int epsg)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
    char *text = nullptr;
    OSRExportToWkt(srs, &text);
    std::string wkt = text;
    CPLFree(text);
    OSRDestroySpatialReference(srs);
    return wkt;
}

class GuideRasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        folder = fs::temp_directory_path() / ("karven_guide_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A GeoTIFF of `rows` x `cols` cells with the geotransform (left, size, top, -size), each cell
    // `value(row, col)` as stored; `setup` sets the band's nodata, scale or mask before it is written.
    std::string make_tiff(const std::string &name, int rows, int cols, double left, double top, double size,
                          int epsg, GDALDataType type, const std::function<double(int, int)> &value,
                          const std::function<void(GDALDatasetH, GDALRasterBandH)> &setup = {})
    {
        const std::string path = (folder / name).string();
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, 1, type, nullptr);
        double gt[6] = {left, size, 0.0, top, 0.0, -size};
        GDALSetGeoTransform(ds, gt);
        if (epsg != 0)
            GDALSetProjection(ds, wkt_of(epsg).c_str());
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        if (setup)
            setup(ds, band);
        std::vector<double> row(static_cast<std::size_t>(cols));
        for (int i = 0; i < rows; i++) {
            for (int j = 0; j < cols; j++)
                row[static_cast<std::size_t>(j)] = value(i, j);
            EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, i, cols, 1, row.data(), cols, 1, GDT_Float64, 0, 0), CE_None);
        }
        GDALClose(ds);
        return path;
    }

    fs::path folder;
};

// The grid of the input: 1 m cells, 40 x 50, in UTM zone 33 north.
GuideTarget utm_grid()
{
    GuideTarget t;
    t.x_left = 500'100.0;
    t.y_top = 5'000'300.0;
    t.cell_size = 1.0;
    t.rows = 40;
    t.cols = 50;
    t.coordinate_system = wkt_of(32633);
    return t;
}

double plane(double x, double y) { return 250.0 + 0.013 * (x - 500'000.0) - 0.007 * (y - 5'000'000.0); }

TEST_F(GuideRasterTest, CoarserGuideOfALargerExtentGivesItsPlaneAtEveryCell)
{
    const GuideTarget t = utm_grid();
    // 10 m cells from 500000 to 500400 east, 5000000 to 5000400 north.
    const std::string guide = make_tiff("coarse.tif", 40, 40, 500'000.0, 5'000'400.0, 10.0, 32633, GDT_Float64,
                                        [](int i, int j) { return plane(500'005.0 + 10.0 * j, 5'000'395.0 - 10.0 * i); });
    const Grid<double> cells = read_guide(guide, t);
    ASSERT_EQ(cells.rows(), 40);
    ASSERT_EQ(cells.cols(), 50);
    for (int i = 0; i < 40; i++)
        for (int j = 0; j < 50; j++)
            EXPECT_NEAR(cells[i][j], plane(t.x_left + j + 0.5, t.y_top - i - 0.5), 1e-6) << i << "," << j;
}

TEST_F(GuideRasterTest, GuideInGeographicCoordinatesIsWarpedThroughTheProjection)
{
    const GuideTarget t = utm_grid();
    // The grid lies near 15.0015 E, 45.156 N: a guide of 0.0001 degree cells around it, a plane in
    // longitude and latitude.
    const auto in_degrees = [](double lon, double lat) { return 300.0 + 2000.0 * (lon - 15.0) + 900.0 * (lat - 45.0); };
    const double left = 14.9990, top = 45.1650, size = 0.0001;
    const std::string guide = make_tiff("degrees.tif", 200, 200, left, top, size, 4326, GDT_Float64, [&](int i, int j) {
        return in_degrees(left + size * (j + 0.5), top - size * (i + 0.5));
    });
    const Grid<double> cells = read_guide(guide, t);
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), geographic = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32633);
    OSRImportFromEPSG(geographic, 4326);
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH to_degrees = OCTNewCoordinateTransformation(utm, geographic);
    int checked = 0;
    for (int i = 0; i < 40; i++)
        for (int j = 0; j < 50; j++) {
            double x = t.x_left + j + 0.5, y = t.y_top - i - 0.5, z = 0.0;
            ASSERT_TRUE(OCTTransform(to_degrees, 1, &x, &y, &z));
            ASSERT_GT(x, left + size);
            ASSERT_LT(y, top - size);
            EXPECT_NEAR(cells[i][j], in_degrees(x, y), 1e-6) << i << "," << j;
            checked++;
        }
    EXPECT_EQ(checked, 2000);
    OCTDestroyCoordinateTransformation(to_degrees);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(geographic);
}

// Integers stored with a scale and an offset, a nodata value over one block and a mask over
// another: the elevations where the guide holds, no value where it does not.
TEST_F(GuideRasterTest, OwnNodataMaskAndScaleHonoured)
{
    GuideTarget t = utm_grid();
    const auto raw = [](int i, int j) { return 3.0 * j + 5.0 * i; };
    const auto is_nodata_block = [](int i, int j) { return i >= 10 && i < 20 && j >= 5 && j < 15; };
    const std::string nodata = make_tiff(
        "nodata.tif", 40, 40, 500'000.0, 5'000'400.0, 10.0, 32633, GDT_Int16,
        [&](int i, int j) { return is_nodata_block(i, j) ? -32768.0 : raw(i, j); },
        [](GDALDatasetH, GDALRasterBandH band) {
            GDALSetRasterNoDataValue(band, -32768.0);
            GDALSetRasterScale(band, 0.25);
            GDALSetRasterOffset(band, 100.0);
        });
    const std::string masked = make_tiff("masked.tif", 40, 40, 500'000.0, 5'000'400.0, 10.0, 32633, GDT_Int16, raw,
                                         [&](GDALDatasetH ds, GDALRasterBandH band) {
                                             GDALSetRasterScale(band, 0.25);
                                             GDALSetRasterOffset(band, 100.0);
                                             ASSERT_EQ(GDALCreateDatasetMaskBand(ds, GMF_PER_DATASET), CE_None);
                                             GDALRasterBandH mask = GDALGetMaskBand(band);
                                             std::vector<unsigned char> row(40);
                                             for (int i = 0; i < 40; i++) {
                                                 for (int j = 0; j < 40; j++)
                                                     row[static_cast<std::size_t>(j)] = is_nodata_block(i, j) ? 0 : 255;
                                                 ASSERT_EQ(GDALRasterIO(mask, GF_Write, 0, i, 40, 1, row.data(), 40, 1, GDT_Byte, 0, 0), CE_None);
                                             }
                                         });
    // Over the guide's own cells 5..14 of the columns and 10..19 of the rows: the grid at 10 m.
    t.cell_size = 10.0;
    t.x_left = 500'000.0;
    t.y_top = 5'000'400.0;
    for (const std::string &guide : {nodata, masked}) {
        const Grid<double> cells = read_guide(guide, t);
        for (int i = 0; i < 40; i++)
            for (int j = 0; j < 40; j++) {
                if (is_nodata_block(i, j))
                    EXPECT_TRUE(std::isnan(cells[i][j])) << guide << " " << i << "," << j;
                else
                    EXPECT_EQ(cells[i][j], raw(i, j) * 0.25 + 100.0) << guide << " " << i << "," << j;
            }
    }
}

TEST_F(GuideRasterTest, WindowAndThreadsReadTheBitsOfTheWholeGrid)
{
    const GuideTarget t = utm_grid();
    // Through a projection, whose approximation over a window would differ from the whole's.
    const std::string guide = make_tiff("rough.tif", 200, 200, 14.9990, 45.1650, 0.0001, 4326, GDT_Float32,
                                        [](int i, int j) { return 100.0 + std::sin(0.7 * i) * std::cos(1.3 * j) * 9.0; });
    const Grid<double> whole = read_guide(guide, t);
    const gdal::RasterWindow w{7, 11, 20, 23};
    const Grid<double> part = read_guide(guide, t, w);
    ASSERT_EQ(part.rows(), 20);
    ASSERT_EQ(part.cols(), 23);
    for (int i = 0; i < w.rows; i++)
        EXPECT_EQ(std::memcmp(part[i], whole[w.row + i] + w.col, sizeof(double) * 23), 0) << i;
    EXPECT_TRUE(testing::same_bits(read_guide(guide, t, std::nullopt, {}, 4), whole));
}

TEST_F(GuideRasterTest, RefusalsNameTheFileAndTheirReason)
{
    const GuideTarget t = utm_grid();
    const std::string no_crs = make_tiff("no_crs.tif", 40, 40, 500'000.0, 5'000'400.0, 10.0, 0, GDT_Float32,
                                         [](int, int) { return 5.0; });
    const std::string far = make_tiff("far.tif", 40, 40, 600'000.0, 5'000'400.0, 10.0, 32633, GDT_Float32,
                                      [](int, int) { return 5.0; });
    const std::string text = (folder / "notes.tif").string();
    std::ofstream(text) << "not a raster\n";
    const std::string missing = (folder / "missing.tif").string();
    struct Case {
        std::string path;
        GuideRefused::Reason reason;
        std::string says;
    };
    for (const Case &c : {Case{no_crs, GuideRefused::Reason::no_coordinate_system,
                               ": has no coordinate system, and the grid it would guide has one: give the guide one"},
                          Case{far, GuideRefused::Reason::no_overlap, ": lies nowhere on the grid it would guide"},
                          Case{text, GuideRefused::Reason::unreadable, ": cannot be read as a guide: "},
                          Case{missing, GuideRefused::Reason::unreadable, ": cannot be read as a guide: "}}) {
        try {
            read_guide(c.path, t);
            ADD_FAILURE() << c.path << " was read";
        } catch (const GuideRefused &e) {
            EXPECT_EQ(e.reason, c.reason) << c.path;
            EXPECT_EQ(e.file, c.path);
            EXPECT_EQ(std::string(e.what()).substr(0, c.path.size() + c.says.size()), c.path + c.says);
        }
    }
    // Without a coordinate system of its own, the grid is taken to lie in the guide's.
    GuideTarget unplaced = t;
    unplaced.coordinate_system.reset();
    EXPECT_EQ(read_guide(no_crs, unplaced)[0][0], 5.0);
}

} // namespace
} // namespace karven
