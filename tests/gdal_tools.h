#pragma once
// Tests of karven-fill on fixtures that GDAL's own tools make, skipped where karven-fill is built
// without GDAL or the tools are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gdal_raster.h"
#include "programs.h"

namespace karven::testing {

class GdalToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gdal::available() || std::system("gdal_translate --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "karven-fill is built without GDAL, or GDAL's tools are not installed";
    }

    // A GDAL tool, which must succeed; its standard output.
    std::string tool(const std::string &command)
    {
        const ProgramRun r = run_in_folder(folder, command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        return r.out;
    }

    // Band 1 of a raster in the folder, its cells as stored.
    Grid<double> cells_of(const std::string &relative)
    {
        return gdal::read_raster((folder.path() / relative).string(), 1).cells;
    }

    TempFolder folder;
};

} // namespace karven::testing
