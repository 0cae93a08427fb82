// What is true of a repair however karven-fill runs it, checked over every way at once: the
// raster whole, a window at a time (--tile-size), its tiles as a mosaic in one run, and the
// mosaic's stages, each a command of its own. Each way ends with the same exit status, the same
// report line (its last: the mosaic's, for a mosaic) and, for a lack of data, nothing written,
// whatever the method.
#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "gdal_tools.h"
#include "programs.h"

namespace karven {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::run_karven_fill;

constexpr int rows = 61;
constexpr int cols = 53;
const int cut_rows[] = {0, 20, 41, rows};
const int cut_cols[] = {0, 17, 35, cols};

bool in(int i, int j, int r0, int r1, int c0, int c1) { return i >= r0 && i <= r1 && j >= c0 && j <= c1; }

// 61 x 53 cells of 1 m, elevations multiples of 1/64 m, a few below 0; voids across a corner where
// four tiles meet, across an edge, and in a line from the border across two tiles.
std::string survey()
{
    std::ostringstream text;
    text << std::setprecision(10) << "ncols " << cols << "\nnrows " << rows
         << "\nxllcorner 600000\nyllcorner 5000000\ncellsize 1\nNODATA_value -9999\n";
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const bool hole = in(i, j, 17, 23, 14, 20) || in(i, j, 30, 33, 30, 40) || in(i, j, 50, 50, 0, 30);
            if (hole)
                text << "-9999";
            else if ((i * 13 + j * 7) % 59 == 0)
                text << "-1.5";
            else
                text << (2000 + (i * 37 + j * 11) % 300) / 64.0;
            text << (j + 1 == cols ? "\n" : " ");
        }
    return text.str();
}

enum class Way { whole, windows, mosaic, stages };

const char *name_of(Way way)
{
    switch (way) {
    case Way::whole:
        return "whole";
    case Way::windows:
        return "windows";
    case Way::mosaic:
        return "mosaic";
    case Way::stages:
        break;
    }
    return "stages";
}

// A report line without what differs between the ways: the names and the time.
std::string measures_of(const std::string &line)
{
    const std::size_t from = line.find("\"status\"");
    const std::size_t to = line.find(", \"seconds\"");
    return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to - from);
}

std::string last_line(const std::string &text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

class EveryWay : public testing::GdalToolsTest {
protected:
    void SetUp() override
    {
        GdalToolsTest::SetUp();
        if (IsSkipped())
            return;
        folder.write("w.asc", survey());
        tool("gdal_translate -q -ot Float32 -a_srs EPSG:32633 w.asc w.tif");
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                const std::string name = "t_" + std::to_string(r) + "_" + std::to_string(c) + ".tif";
                tool("gdal_translate -q -srcwin " + std::to_string(cut_cols[c]) + " " + std::to_string(cut_rows[r]) +
                     " " + std::to_string(cut_cols[c + 1] - cut_cols[c]) + " " +
                     std::to_string(cut_rows[r + 1] - cut_rows[r]) + " w.tif " + name);
                tiles += " " + name;
            }
    }

    struct Outcome {
        int status = -1;
        std::string report; // the last line of the report
        std::vector<std::string> written; // the files in out/
    };

    // One run of `options` by `way`, into a fresh out/, its report in r.json.
    Outcome run(Way way, const std::string &options)
    {
        for (const char *gone : {"out", "W", "r.json"})
            fs::remove_all(folder.path() / gone);
        fs::create_directory(folder.path() / "out");
        const std::string given = "-q --report r.json " + options;
        Outcome o;
        switch (way) {
        case Way::whole:
            o.status = run_karven_fill(folder, given + " w.tif out/w_karv.tif").status;
            break;
        case Way::windows:
            o.status = run_karven_fill(folder, given + " --tile-size 16 w.tif out/w_karv.tif").status;
            break;
        case Way::mosaic:
            o.status = run_karven_fill(folder, given + " --mosaic --output-dir out" + tiles).status;
            break;
        case Way::stages: {
            const ProgramRun plan = run_karven_fill(folder, "--mosaic --work W --stage plan " + given + " --output-dir out" + tiles);
            EXPECT_EQ(plan.status, 0) << plan.err;
            for (int k = 0; k < 9; k++)
                EXPECT_EQ(run_karven_fill(folder, "--work W --stage tile " + std::to_string(k)).status, 0);
            o.status = run_karven_fill(folder, "-q --work W --stage join").status;
            for (int k = 0; k < 9 && o.status == 0; k++)
                o.status = run_karven_fill(folder, "-q --work W --stage finish " + std::to_string(k)).status;
            break;
        }
        }
        if (folder.exists("r.json"))
            o.report = measures_of(last_line(folder.read("r.json")));
        for (const auto &entry : fs::directory_iterator(folder.path() / "out"))
            o.written.push_back(entry.path().filename().string());
        return o;
    }

    std::string tiles;
};

struct Behaviour {
    const char *name;
    const char *options;
    int status;
};

TEST_F(EveryWay, EachWayEndsAsTheWholeRunWithItsReportLine)
{
    const Behaviour behaviours[] = {
        {"the passes", "--pits le0", 0},
        {"a harmonic fill", "--method harmonic --pits le0", 0},
        {"a biharmonic fill keeping its edge voids", "--method biharmonic --keep-edge-voids", 0},
        // Every cell is a pit: none has a neighbour to fill it from.
        {"a lack of data of the passes", "--pits 100", 3},
        {"a lack of data of a harmonic fill", "--method harmonic --pits 100", 3},
        {"a lack of data of a biharmonic fill", "--method biharmonic --pits 100", 3},
    };
    for (const Behaviour &b : behaviours) {
        SCOPED_TRACE(b.name);
        const Outcome whole = run(Way::whole, b.options);
        ASSERT_EQ(whole.status, b.status);
        ASSERT_NE(whole.report.find("\"status\": "), std::string::npos) << whole.report;
        for (const Way way : {Way::windows, Way::mosaic, Way::stages}) {
            SCOPED_TRACE(name_of(way));
            const Outcome o = run(way, b.options);
            EXPECT_EQ(o.status, b.status);
            EXPECT_EQ(o.report, whole.report);
            // A lack of data writes nothing, whichever way.
            if (b.status == 3) {
                EXPECT_TRUE(o.written.empty()) << o.written.front();
            } else {
                EXPECT_FALSE(o.written.empty());
            }
        }
        if (b.status == 3) {
            EXPECT_TRUE(whole.written.empty());
        }
    }
}

} // namespace
} // namespace karven
