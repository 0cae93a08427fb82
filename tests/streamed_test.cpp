// karven-fill --tile-size N, the real binary on real lidar terrain with holes punched by GDAL's
// tools: a raster repaired a window at a time writes the whole grid's repair byte for byte (the
// output, its picture, its report line), whatever the windows' side, and fails as the whole grid's
// run fails, writing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "gdal_tools.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven_fill;

// A report line without what differs between the two runs: the names and the time.
std::string measures_of(const std::string &line)
{
    const std::size_t from = line.find("\"status\"");
    const std::size_t to = line.find(", \"seconds\"");
    return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to - from);
}

class Streamed : public testing::GdalToolsTest {
protected:
    // 600 x 500 cells of the lidar tile, with a void margin along its west edge, a void of 30 x
    // 120 cells across many windows, and 150 holes of 1 to 40 cells a side at a fixed seed.
    void SetUp() override
    {
        GdalToolsTest::SetUp();
        if (IsSkipped())
            return;
        tool("gdal_translate -q -srcwin 100 150 600 500 -a_nodata -9999 '" KARVEN_LIDAR_TILE "' dem.tif");
        // The crop's north-west corner, in the tile's metres.
        const double west = 563999.5 + 100, north = 146999.5 - 150;
        std::ostringstream csv;
        csv << std::fixed << "id,WKT\n";
        int id = 0;
        const auto hole = [&](int row, int col, int rows, int cols) {
            const double x0 = west + col, x1 = west + col + cols, y0 = north - row, y1 = north - row - rows;
            csv << ++id << ",\"POLYGON((" << x0 << " " << y0 << "," << x1 << " " << y0 << "," << x1 << " " << y1 << ","
                << x0 << " " << y1 << "," << x0 << " " << y0 << "))\"\n";
        };
        hole(0, 0, 500, 12);
        hole(180, 90, 30, 120);
        std::mt19937 random(1574);
        for (int k = 0; k < 150; k++) {
            const int rows = 1 + static_cast<int>(random() % 40), cols = 1 + static_cast<int>(random() % 40);
            hole(static_cast<int>(random() % (500 - rows)), static_cast<int>(random() % (600 - cols)), rows, cols);
        }
        folder.write("holes.csv", csv.str());
        tool("gdal_rasterize -q -burn -9999 holes.csv dem.tif");
    }

    ProgramRun fill(const std::string &arguments) { return run_karven_fill(folder, "-q " + arguments); }
};

struct StreamCase {
    const char *options;
    int side;
    const char *input = "dem.tif";
};

TEST_F(Streamed, EveryWindowSideWritesTheWholeGridsBytes)
{
    const StreamCase cases[] = {
        {"", 64},
        {"", 1000000}, // one window, larger than the grid
        {"--keep-edge-voids", 100},
        {"--pits min", 256},
        {"--pits 262 --ot Int16 --out-unit dm", 100},
        {"--keep-edge-voids --ot Int32 --out-unit mm --preview", 128},
        {"--preview --preview-size 97", 200},
        {"-f COG --pits 262", 333},
        {"--keep-edge-voids", 90, "dem.vrt"}, // a survey's VRT, read through its sources
        {"", 100, "warned.tif"},               // GDAL warns of its side file each time it is opened
        // The solved fills: the groups within their stencil's reach of a window's edge go to the join.
        {"--method biharmonic", 64},
        {"--method harmonic --keep-edge-voids --preview", 100},
        {"--method biharmonic --pits 262 --ot Int32 --out-unit mm", 90},
    };
    tool("gdalbuildvrt -q dem.vrt dem.tif");
    tool("gdal_translate -q dem.tif warned.tif");
    folder.write("warned.tif.aux.xml", "<PAMDataset><GeoTransform>1, 2</GeoTransform></PAMDataset>\n");
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(std::string(c.options) + ", windows of " + std::to_string(c.side) + ", " + c.input);
        for (const char *file : {"w.tif", "w.png", "w.json", "s.tif", "s.png", "s.json"})
            std::filesystem::remove(folder.path() / file);
        const ProgramRun whole = fill(std::string(c.options) + " --report w.json " + c.input + " w.tif");
        ASSERT_EQ(whole.status, 0) << whole.err;
        const ProgramRun streamed = fill(std::string(c.options) + " --tile-size " + std::to_string(c.side) +
                                         " --report s.json " + c.input + " s.tif");
        ASSERT_EQ(streamed.status, 0) << streamed.err;
        EXPECT_EQ(streamed.err, whole.err);
        EXPECT_TRUE(folder.read("s.tif") == folder.read("w.tif"));
        EXPECT_EQ(folder.exists("s.png"), folder.exists("w.png"));
        EXPECT_TRUE(folder.read("s.png") == folder.read("w.png"));
        EXPECT_EQ(measures_of(folder.read("s.json")), measures_of(folder.read("w.json")));
    }
}

TEST_F(Streamed, ALackOfDataOrAnOutputThatCannotBeMadeOrHoldTheCellsWritesNothing)
{
    struct Failure {
        const char *options;
        int status;
    };
    // GTiff's tiles are a multiple of 16 wide: the output cannot be made, once the cells are filled.
    for (const Failure &f : {Failure{"--pits 400", 3}, Failure{"--method harmonic --pits 400", 3},
                             Failure{"--ot Int16 --out-unit mm", 1}, Failure{"--co BLOCKXSIZE=20", 1}}) {
        SCOPED_TRACE(f.options);
        for (const char *file : {"w.json", "s.json"})
            std::filesystem::remove(folder.path() / file);
        const ProgramRun whole = fill(std::string(f.options) + " --report w.json dem.tif w.tif");
        const ProgramRun streamed = fill(std::string(f.options) + " --tile-size 128 --report s.json dem.tif s.tif");
        EXPECT_EQ(whole.status, f.status) << whole.err;
        EXPECT_EQ(streamed.status, f.status) << streamed.err;
        // The whole run's words, about the other output.
        const auto as_streamed = [](std::string text) {
            for (std::size_t at = text.find("w.tif"); at != std::string::npos; at = text.find("w.tif", at))
                text.replace(at, 5, "s.tif");
            return text;
        };
        EXPECT_EQ(streamed.err, as_streamed(whole.err));
        EXPECT_EQ(measures_of(folder.read("s.json")), as_streamed(measures_of(folder.read("w.json"))));
        EXPECT_FALSE(folder.exists("s.tif"));
        EXPECT_FALSE(folder.exists("w.tif"));
    }
}

TEST_F(Streamed, WhatCannotBeRepairedAWindowAtATimeIsAUsageError)
{
    folder.write("small.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 -1\n");
    const struct {
        const char *arguments;
        const char *message;
    } cases[] = {
        {"--tile-size 8 dem.tif o.tif", "--tile-size: '8' is not a window's side: a number of cells from 16 to 1048576"},
        {"--tile-size 64 small.asc o.tif",
         "--tile-size: a raster repaired a window at a time is read and written by GDAL: 'small.asc' is one of "
         "karven's own formats (.asc, _m2.raw, _m4.raw): give a GDAL raster, or no --tile-size"},
        {"--tile-size 64 --mosaic --output-dir . dem.tif",
         "--tile-size cuts one raster into windows; a mosaic's tiles are its windows: give no --tile-size"},
    };
    for (const auto &c : cases) {
        const ProgramRun r = fill(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err, std::string("karven-fill: ") + c.message + "; try 'karven-fill --help'\n") << c.arguments;
        EXPECT_FALSE(folder.exists("o.tif"));
    }
}

} // namespace
} // namespace karven
