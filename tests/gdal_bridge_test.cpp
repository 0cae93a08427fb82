// GDAL reads what karven writes: a GeoTIFF brought in as an ASCII grid, repaired, and every output
// opened again by GDAL with its size, corner, cell size, projection and values.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ascii_grid.h"
#include "session.h"

namespace karven {
namespace {

using testing::TempFolder;

// Only the exit status counts: std::system gives 0 when the shell found gdalinfo and it succeeded,
// and a missing tool gives a nonzero status.
bool gdal_present() { return std::system("gdalinfo --version > /dev/null 2>&1") == 0; }

// Runs a shell command in `folder`; its standard output.
std::string shell(const TempFolder &folder, const std::string &command)
{
    // The redirection takes stderr too, so a failing command's complaint ends up in the message of
    // the check below. Each call overwrites shell.out.
    const std::string full = "cd '" + folder.path().string() + "' && " + command + " > shell.out 2>&1";
    const int raw = std::system(full.c_str());
    const std::string out = folder.read("shell.out");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. After
    // a failure the caller therefore goes on with whatever output there was.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command << "\n" << out;
    return out;
}

AsciiGrid read_grid(const TempFolder &folder, const std::string &relative)
{
    std::istringstream in(folder.read(relative));
    return read_ascii_grid(in, relative);
}

class GdalBridge : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so these inputs are made afresh every time; a skip
    // here keeps the test body from running.
    void SetUp() override
    {
        if (!gdal_present())
            GTEST_SKIP() << "GDAL is not installed (apt-get install gdal-bin)";
        // 4 columns, 5 rows of 2 m cells, lower-left corner at (321606, 4297698), two no-data cells.
        folder.write("source.asc", "ncols 4\nnrows 5\nxllcorner 321606\nyllcorner 4297698\ncellsize 2\n"
                                   "NODATA_value -9999\n10.5 11.25 12 13\n10 -9999 12.75 13.5\n9.5 10.5 -9999 14\n"
                                   "9 10 11 12.125\n8.5 9.75 10.25 11\n");
        // An ASCII grid holds no projection itself, so it is assigned on the way to GeoTIFF;
        // GDAL's AAIGrid driver then writes it to a .prj beside dem/site.asc.
        shell(folder, "gdal_translate -q -of GTiff -a_srs EPSG:26918 source.asc site.tif");
        std::filesystem::create_directories(folder.path() / "dem");
        shell(folder, "gdal_translate -q -of AAIGrid site.tif dem/site.asc");
    }

    void expect_georeferenced(const std::string &info)
    {
        EXPECT_NE(info.find("Size is 4, 5"), std::string::npos) << info;
        // GDAL's origin is the upper-left corner, the grid's is the lower-left: 4297698 + 5 rows x
        // 2 m = 4297708. The cell height is negative because rows run southwards.
        EXPECT_NE(info.find("Origin = (321606.000000000000000,4297708.000000000000000)"), std::string::npos) << info;
        EXPECT_NE(info.find("Pixel Size = (2.000000000000000,-2.000000000000000)"), std::string::npos) << info;
        EXPECT_NE(info.find("PROJCRS[\"NAD83 / UTM zone 18N\""), std::string::npos) << info;
    }

    // Feeds `answers` to the program's standard input and returns its exit status, or -1 if it did
    // not exit normally, which no test takes for success. KARVEN_IMAGES_DIR is unset so that the
    // caller's environment cannot affect the run.
    int run_karven(const std::string &answers)
    {
        folder.write("answers.txt", answers);
        const std::string command = "cd '" + folder.path().string() + "' && env -u KARVEN_IMAGES_DIR '" KARVEN_BINARY
                                    "' < answers.txt > /dev/null 2>&1";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    TempFolder folder;
};

TEST_F(GdalBridge, AsciiOutputKeepsItsPlaceProjectionAndValues)
{
    ASSERT_EQ(run_karven("dem site 0 0 0 0 0\n"), 0);
    expect_georeferenced(shell(folder, "gdalinfo dem/site_karv.asc"));
    // GDAL's own reading of the values, written back out by GDAL in full precision.
    shell(folder, "gdal_translate -q --config AAIGRID_DATATYPE Float64 -of AAIGrid dem/site_karv.asc back.asc");
    const AsciiGrid ours = read_grid(folder, "dem/site_karv.asc");
    const AsciiGrid gdal = read_grid(folder, "back.asc");
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++) {
            // Equality can be exact because GDAL was told to read Float64; as Float32 it could
            // round a value.
            EXPECT_EQ(gdal.cells[i][j], ours.cells[i][j]) << i << "," << j;
            // A no-data cell left unrepaired would still be -9999 and fail here.
            EXPECT_GT(ours.cells[i][j], 0.0);
        }
}

TEST_F(GdalBridge, RawOutputsOpenThroughTheirHeader)
{
    ASSERT_EQ(run_karven("dem site 0 0 0 1 r16 1 0 3\n"), 0);
    ASSERT_EQ(run_karven("dem site 0 0 0 1 r32 1 1 2\n"), 0);
    const AsciiGrid metres = read_grid(folder, "dem/site.asc");
    const struct {
        const char *raw;
        const char *type;
        double per_metre;
    } outputs[] = {{"dem/r16_karv_m2.raw", "Type=UInt16", 1000.0}, {"dem/r32_karv_m4.raw", "Type=Int32", 100.0}};
    // The same input once more as ASCII, in metres: the reference for both raw outputs.
    ASSERT_EQ(run_karven("dem site 0 0 0 1 ref 0\n"), 0);
    const AsciiGrid repaired = read_grid(folder, "dem/ref_karv.asc");
    for (const auto &o : outputs) {
        const std::string info = shell(folder, std::string("gdalinfo ") + o.raw);
        expect_georeferenced(info);
        EXPECT_NE(info.find(o.type), std::string::npos) << info;
        shell(folder, std::string("gdal_translate -q -of AAIGrid ") + o.raw + " cells.asc");
        const AsciiGrid cells = read_grid(folder, "cells.asc");
        // Raw cells are cut, not rounded: 12.125 m is 12125 at 1000 per metre, but 1212.5 becomes
        // 1212 at 100 per metre.
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_EQ(cells.cells[i][j], std::trunc(repaired.cells[i][j] * o.per_metre)) << o.raw << " " << i << ","
                                                                                               << j;
    }
    EXPECT_EQ(metres.cells[1][1], -9999.0); // the input kept its hole; the outputs did not
}

} // namespace
} // namespace karven
