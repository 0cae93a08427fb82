// karven-fill --work W --stage ...: the stages of a mosaic, each a process of its own, run in any
// order of tiles and finishes, one of them cut short and run again, write the bytes that the
// whole run writes; a stage run before its inputs, or over a damaged work file, fails naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>

#include "gdal_tools.h"
#include "programs.h"
#include "work_checksum.h"

namespace karven {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::run_karven_fill;

constexpr int rows = 97;
constexpr int cols = 83;
const int cut_rows[] = {0, 23, 58, rows};
const int cut_cols[] = {0, 29, 61, cols};
constexpr int tiles = 9;

bool in(int i, int j, int r0, int r1, int c0, int c1) { return i >= r0 && i <= r1 && j >= c0 && j <= c1; }

// 97 x 83 cells of 1 m, elevations multiples of 1/64 m, a few below 0; voids across the corners
// where four tiles meet, across an edge, in a block over all nine tiles, and in a line from the
// border across three tiles.
std::string survey()
{
    std::ostringstream text;
    text << std::setprecision(10) << "ncols " << cols << "\nnrows " << rows
         << "\nxllcorner 600000\nyllcorner 5000000\ncellsize 1\nNODATA_value -9999\n";
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const bool hole = in(i, j, 20, 26, 25, 33) || in(i, j, 55, 61, 57, 64) || in(i, j, 40, 44, 10, 50) ||
                              (in(i, j, 21, 59, 27, 62) && (i + j) % 3 == 0) || in(i, j, 75, 75, 0, 70);
            if (hole)
                text << "-9999";
            else if ((i * 13 + j * 7) % 97 == 0)
                text << "-1.5";
            else
                text << (2000 + (i * 37 + j * 11) % 300) / 64.0;
            text << (j + 1 == cols ? "\n" : " ");
        }
    return text.str();
}

class Stages : public testing::GdalToolsTest {
protected:
    void SetUp() override
    {
        GdalToolsTest::SetUp();
        if (IsSkipped())
            return;
        folder.write("w.asc", survey());
        tool("gdal_translate -q -ot Float32 -a_srs EPSG:32633 w.asc w.tif");
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                tool("gdal_translate -q -srcwin " + std::to_string(cut_cols[c]) + " " + std::to_string(cut_rows[r]) + " " +
                     std::to_string(cut_cols[c + 1] - cut_cols[c]) + " " + std::to_string(cut_rows[r + 1] - cut_rows[r]) +
                     " w.tif t_" + std::to_string(r) + "_" + std::to_string(c) + ".tif");
        fs::create_directory(folder.path() / "out");
    }

    ProgramRun run(const std::string &arguments) { return run_karven_fill(folder, arguments); }

    ProgramRun stage(const std::string &which) { return run("--work W --stage " + which); }

    void expect_stage(const std::string &which, int status = 0)
    {
        const ProgramRun r = stage(which);
        EXPECT_EQ(r.status, status) << which << "\n" << r.err;
    }

    // The whole run's files, moved into whole/ for the stages to write out/ again.
    void run_whole(const std::string &options)
    {
        fs::remove_all(folder.path() / "whole");
        fs::remove_all(folder.path() / "out");
        fs::create_directory(folder.path() / "out");
        const ProgramRun r = run("-q --report out/r.json --mosaic --output-dir out " + options + " t_*.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        fs::rename(folder.path() / "out", folder.path() / "whole");
        fs::create_directory(folder.path() / "out");
    }

    // The plan of the same run, written into W: N on standard output.
    void plan(const std::string &options)
    {
        fs::remove_all(folder.path() / "W");
        const ProgramRun r = run("--mosaic --work W --stage plan -q --report out/r.json --output-dir out " + options +
                                 " t_*.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(tiles) + "\n");
    }

    // The plan made again in W: kept when `same`, else replaced.
    void plan_again(const std::string &options, const std::string &first, bool same)
    {
        const ProgramRun r = run("--mosaic --work W --stage plan -q --report out/r.json --output-dir out " + options +
                                 " t_*.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(tiles) + "\n");
        EXPECT_EQ(folder.read("W/plan") == first, same);
    }

    std::vector<std::string> names_in(const std::string &dir)
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder.path() / dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The report without its times: what two runs of the same mosaic write alike.
    static std::string without_seconds(std::string text)
    {
        for (std::size_t at = text.find("\"seconds\": "); at != std::string::npos; at = text.find("\"seconds\": ", at + 1))
            text.erase(at + 11, text.find(',', at) - at - 11);
        return text;
    }

    // out/ holds whole/'s files, byte for byte.
    void expect_whole_runs_bytes()
    {
        ASSERT_EQ(names_in("out"), names_in("whole"));
        for (const std::string &name : names_in("whole")) {
            SCOPED_TRACE(name);
            if (name == "r.json")
                EXPECT_EQ(without_seconds(folder.read("out/" + name)), without_seconds(folder.read("whole/" + name)));
            else
                EXPECT_TRUE(folder.read("out/" + name) == folder.read("whole/" + name));
        }
    }
};

// How a stage is cut short before it is run again.
enum class CutShort {
    temporary_left,  // killed while it wrote its file: a temporary of it stays in W
    record_lost,     // a finish killed once its tile was in place, before W knew
    killed_at_once,  // SIGKILL while it runs
};

struct CutCase {
    const char *name;
    const char *options;
    const char *stage; // the stage cut short
    CutShort how;
};

TEST_F(Stages, InAnyOrderWithOneCutShortAndRunAgainTheyWriteTheWholeRunsBytes)
{
    const CutCase cases[] = {
        {"a tile's summary half written", "--pits le0", "tile 4", CutShort::temporary_left},
        {"the join killed", "--pits min --keep-edge-voids", "join", CutShort::killed_at_once},
        {"a finish killed", "--pits 32 --preview", "finish 4", CutShort::killed_at_once},
        {"the last finish, its tile in place", "--pits le0 --keep-edge-voids --preview --preview-size 30", "finish last", CutShort::record_lost},
        {"a finish in the middle, its tile in place", "--pits min", "finish 2", CutShort::record_lost},
        // Every method runs in stages.
        {"a harmonic fill's join killed", "--method harmonic --pits min --keep-edge-voids", "join",
         CutShort::killed_at_once},
        {"a biharmonic fill's finish, its tile in place", "--method biharmonic --pits le0 --preview", "finish 2",
         CutShort::record_lost},
    };
    std::mt19937 random(20240611);
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        run_whole(c.options);
        plan(c.options);
        std::vector<std::string> order;
        for (int k = 0; k < tiles; k++)
            order.push_back(std::to_string(k));
        std::shuffle(order.begin(), order.end(), random);
        const auto cut_short = [&](const std::string &which) {
            if (c.how == CutShort::temporary_left) {
                expect_stage(which);
                const std::string file = "W/" + std::string("tile-") + which.substr(5) + ".summary";
                const std::string bytes = folder.read(file);
                fs::remove(folder.path() / file);
                // Under the name a run gives the temporary of its target.
                folder.write("W/.karven-tile-" + which.substr(5) + ".summary-a1b2c3", bytes.substr(0, bytes.size() / 2));
            } else if (c.how == CutShort::killed_at_once) {
                // Killed at some point of its work, whichever: each time it starts again.
                for (const char *after : {"0.01", "0.03", "0.06", "0.1", "0.2"})
                    testing::run_in_folder(folder, std::string("timeout -s KILL ") + after + " '" KARVEN_FILL_BINARY
                                                   "' --work W --stage " + which);
                // Whichever moment the kills found, one in the middle of writing a tile leaves
                // its folder of work, as this.
                if (which.starts_with("finish "))
                    folder.write("out/.karven-t_1_1_karv.tif-d4e5f6/t_1_1_karv.tif", "half a tile");
            } else {
                expect_stage(which);
                const int k = std::stoi(which.substr(7));
                const fs::path output =
                    folder.path() / ("out/t_" + std::to_string(k / 3) + "_" + std::to_string(k % 3) + "_karv.tif");
                const auto before = fs::last_write_time(output);
                // Its tile in place, nothing after it yet: for the last, the end of the mosaic.
                fs::remove(folder.path() / ("W/tile-" + std::to_string(k) + ".finished"));
                if (std::string(c.stage) == "finish last")
                    for (const char *file : {"W/mosaic.end", "W/mosaic.complete", "out/mosaic.vrt", "out/r.json"})
                        fs::remove(folder.path() / file);
                expect_stage(which);
                // Found in place with the same bytes: kept as it was.
                EXPECT_EQ(fs::last_write_time(output), before);
                return;
            }
            expect_stage(which);
        };
        for (const std::string &k : order)
            "tile " + k == c.stage ? cut_short("tile " + k) : expect_stage("tile " + k);
        std::string("join") == c.stage ? cut_short("join") : expect_stage("join");
        std::shuffle(order.begin(), order.end(), random);
        for (const std::string &k : order) {
            const bool cut = "finish " + k == c.stage || (std::string(c.stage) == "finish last" && k == order.back());
            cut ? cut_short("finish " + k) : expect_stage("finish " + k);
        }
        expect_whole_runs_bytes();
        for (const std::string &name : names_in("W"))
            EXPECT_FALSE(name.starts_with(".karven-")) << name;
        // Every stage run again once the mosaic is done changes nothing.
        const auto vrt_time = fs::last_write_time(folder.path() / "out/mosaic.vrt");
        expect_stage("join");
        expect_stage("finish 0");
        EXPECT_EQ(fs::last_write_time(folder.path() / "out/mosaic.vrt"), vrt_time);
        expect_whole_runs_bytes();
    }
}

TEST_F(Stages, AllStagesHereWriteTheWholeRunsBytesAndLeaveNoTemporaryFolder)
{
    run_whole("--pits le0");
    fs::remove_all(folder.path() / "out");
    fs::create_directory(folder.path() / "out");
    const ProgramRun r = run("-q --report out/r.json --mosaic --work W --output-dir out --pits le0 t_*.tif");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_whole_runs_bytes();
    EXPECT_TRUE(folder.exists("W/plan"));
    EXPECT_TRUE(folder.exists("W/mosaic.complete"));
    for (const auto &entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".karven-")) << entry.path();
}

TEST_F(Stages, GnuParallelRunsTheTilesAndTheFinishes)
{
    if (std::system("parallel --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    run_whole("--pits min");
    const ProgramRun n = run("--mosaic --work W --stage plan -q --report out/r.json --output-dir out --pits min t_*.tif");
    ASSERT_EQ(n.status, 0) << n.err;
    // The recipe of docs/mosaics.md, the finishes too side by side.
    folder.write("stages.sh", "set -e\nkarven_fill='" KARVEN_FILL_BINARY "'\nN=" + n.out +
                                  "seq 0 $((N-1)) | parallel -j 4 \"$karven_fill\" --work W --stage tile {}\n"
                                  "\"$karven_fill\" --work W --stage join\n"
                                  "seq 0 $((N-1)) | parallel -j 9 \"$karven_fill\" --work W --stage finish {}\n");
    const ProgramRun r = testing::run_in_folder(folder, "bash stages.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_whole_runs_bytes();
}

TEST_F(Stages, AFinishRunAgainAfterTheUserChangedItsFilesMakesWhatWasRemovedAndKeepsWhatWasChanged)
{
    struct Case {
        const char *name;
        const char *file;  // in out/, changed or removed once the mosaic is complete
        bool removed;
        int status;        // of `finish 4` run again
        const char *said;  // on standard error
    };
    const Case cases[] = {
        {"a tile removed", "t_1_1_karv.tif", true, 0, ""},
        {"the VRT removed", "mosaic.vrt", true, 0, ""},
        {"a tile changed", "t_1_1_karv.tif", false, 1,
         "out/t_1_1_karv.tif is not as the finish of tile 4 wrote it: remove it, or plan with --overwrite"},
    };
    run_whole("--pits le0");
    plan("--pits le0");
    for (int k = 0; k < tiles; k++)
        expect_stage("tile " + std::to_string(k));
    expect_stage("join");
    for (int k = 0; k < tiles; k++)
        expect_stage("finish " + std::to_string(k));
    expect_whole_runs_bytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("out/") + c.file;
        const std::string users = "the user's own bytes";
        if (c.removed)
            fs::remove(folder.path() / path);
        else
            folder.write(path, users);
        const ProgramRun r = stage("finish 4");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.removed)
            expect_whole_runs_bytes();
        else
            EXPECT_EQ(folder.read(path), users);
        folder.write(path, folder.read("whole/" + std::string(c.file)));
    }
    expect_whole_runs_bytes();
}

TEST_F(Stages, ATileChangedAfterItsSummaryIsNamedByItsFinish)
{
    // One cell well inside tile 4 (row 30, column 46 of the survey), its edges as they were.
    folder.write("cell.csv", "id,WKT\n1,\"POLYGON((600046.25 5000066.25,600046.75 5000066.25,600046.75 5000066.75,"
                             "600046.25 5000066.75,600046.25 5000066.25))\"\n");
    for (const char *change : {"gdal_translate -q -scale 0 100 0 200 t_1_1.tif changed.tif && mv changed.tif t_1_1.tif",
                               "gdal_rasterize -q -burn 77 cell.csv t_1_1.tif"}) {
        SCOPED_TRACE(change);
        tool("gdal_translate -q -srcwin 29 23 32 35 w.tif t_1_1.tif");
        plan("--pits le0");
        for (int k = 0; k < tiles; k++)
            expect_stage("tile " + std::to_string(k));
        expect_stage("join");
        // The same size and place, other elevations.
        tool(change);
        const ProgramRun r = stage("finish 4");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("karven-fill: t_1_1.tif: changed since its tile was summarised: run karven-fill --work "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("W --stage tile 4 again, then the join"), std::string::npos) << r.err;
        EXPECT_TRUE(names_in("out").empty());
    }
}

TEST_F(Stages, AStageBeforeItsInputsFailsNamingWhatIsMissing)
{
    struct Case {
        const char *before; // the stages run first
        const char *stage;
        std::string said;
    };
    const std::string work = (folder.path() / "W").string();
    const Case cases[] = {
        {"", "tile 0", "W/plan is missing: run karven-fill --work "},
        {"plan", "join", "W/tile-0.summary is missing: run karven-fill --work " + work + " --stage tile 0 first"},
        {"plan", "finish 3", "W/join is missing: run karven-fill --work " + work + " --stage join first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        fs::remove_all(folder.path() / "W");
        if (std::string(c.before) == "plan")
            plan("--pits le0");
        const ProgramRun r = stage(c.stage);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(names_in("out").empty());
    }
}

// A work file's bytes with its payload changed by `change` and sealed again, its length and checksum
// made to fit: a file that every check of its frame passes, hostile only in what it holds.
// The frame: 32 bytes (magic, version, kind, plan, payload length), the payload, and an FNV-1a
// checksum of all before it, little-endian.
std::string resealed(const std::string &bytes, const std::function<void(std::string &)> &change)
{
    const auto put_u64 = [](std::string &b, std::size_t at, std::uint64_t v) {
        for (int k = 0; k < 8; k++)
            b[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
    };
    std::string payload = bytes.substr(32, bytes.size() - 40);
    change(payload);
    std::string out = bytes.substr(0, 32) + payload;
    put_u64(out, 24, payload.size());
    const std::uint64_t sum = testing::plain_checksum(out);
    out += std::string(8, '\0');
    put_u64(out, out.size() - 8, sum);
    return out;
}

std::uint64_t get_u64(const std::string &b, std::size_t at)
{
    std::uint64_t v = 0;
    for (int k = 0; k < 8; k++)
        v |= std::uint64_t{static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)])} << (8 * k);
    return v;
}

void set_u64(std::string &b, std::size_t at, std::uint64_t v)
{
    for (int k = 0; k < 8; k++)
        b[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
}

// Where a summary's handed cells start: after its window, fingerprint, census, counts, assumption
// and log.
std::size_t handed_cells_at(const std::string &summary)
{
    const std::size_t changes = 32 + 8 + 25 + 16 + 8 + 24 + 16 + 9; // the log's count changes
    return changes + 8 + 8 * get_u64(summary, changes) + 24;
}

TEST_F(Stages, ADamagedWorkFileIsNamed)
{
    plan("--pits le0");
    for (int k = 0; k < tiles; k++)
        expect_stage("tile " + std::to_string(k));
    expect_stage("join");
    // A second plan's work folder, for a file of another plan.
    ASSERT_EQ(run("--mosaic --work V --stage plan --pits min --output-dir out t_*.tif").status, 0);
    ASSERT_EQ(run("--work V --stage tile 2").status, 0);
    struct Case {
        const char *name;
        const char *file;
        std::function<std::string(std::string)> damage;
        const char *stage;
        const char *said;
    };
    const Case cases[] = {
        {"cut short", "tile-2.summary", [](std::string b) { return b.substr(0, b.size() - 9); }, "join",
         "W/tile-2.summary: damaged (cut short)"},
        {"a byte changed", "tile-5.join", [](std::string b) { b[b.size() / 2] ^= 4; return b; }, "finish 5",
         "W/tile-5.join: damaged (its checksum does not match)"},
        {"not a work file", "join", [](std::string) { return std::string(200, 'x'); }, "finish 0",
         "W/join: damaged (not a work file of karven-fill)"},
        {"empty", "plan", [](std::string) { return std::string(); }, "tile 0", "W/plan: damaged (cut short)"},
        {"of another plan", "tile-2.summary", [&](std::string) { return folder.read("V/tile-2.summary"); }, "join",
         "W/tile-2.summary: left by another plan"},
        // Sealed as a stage would: only what they hold tells them wrong.
        {"a handed cell outside the mosaic", "tile-4.summary",
         [](std::string b) {
             return resealed(b, [](std::string &p) {
                 const std::size_t at = handed_cells_at(p);
                 EXPECT_GT(get_u64(p, at), 0u); // it hands cells on
                 set_u64(p, at + 8, std::uint64_t{1} << 60);
             });
         },
         "join", "W/tile-4.summary: damaged (a cell outside its tile)"},
        {"an edge shorter than its tile", "tile-4.summary",
         [](std::string b) {
             return resealed(b, [](std::string &p) {
                 const std::size_t rows_of_tile_4 = 35, at = p.size() - 8 * rows_of_tile_4 - 8;
                 EXPECT_EQ(get_u64(p, at), rows_of_tile_4);
                 set_u64(p, at, rows_of_tile_4 - 1);
                 p.resize(p.size() - 8);
             });
         },
         "join", "W/tile-4.summary: damaged (an edge not as long as its tile)"},
        {"a handed pit without the cells around it", "tile-0.summary",
         [](std::string b) {
             return resealed(b, [](std::string &p) {
                 const std::size_t at = handed_cells_at(p), n = get_u64(p, at);
                 std::string cell(17, '\0');
                 set_u64(cell, 0, 10 * cols + 10); // inside tile 0, among valid cells
                 set_u64(cell, 8, std::bit_cast<std::uint64_t>(-1.0));
                 cell[16] = 1; // a pit
                 p.insert(at + 8 + 17 * n, cell);
                 set_u64(p, at, n + 1);
             });
         },
         "join", "W: the tiles' summaries do not fit together"},
        {"a tile outside the mosaic", "plan",
         [](std::string b) {
             return resealed(b, [](std::string &p) {
                 // The last window's line, just before the identity's end and the time of the plan.
                 const std::size_t at = p.size() - 8 - 32;
                 EXPECT_EQ(get_u64(p, at), 58u);
                 set_u64(p, at, static_cast<std::uint64_t>(-5));
             });
         },
         "tile 0", "W/plan: damaged (a tile outside the mosaic)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("W/") + c.file;
        const std::string good = folder.read(path);
        folder.write(path, c.damage(good));
        const ProgramRun r = stage(c.stage);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        folder.write(path, good);
    }
    EXPECT_TRUE(names_in("out").empty());
}

TEST_F(Stages, APlanWhoseJoinCouldNeverHoldItsGapsIsRefusedBeforeAnyTile)
{
    // A tile 66000 cells away from another: 4.35e9 cells that no tile covers, more than a join holds
    // on any host.
    tool("gdal_translate -q -a_ullr 666000 5066000 666029 5065977 t_0_0.tif far.tif");
    const ProgramRun r = run("--mosaic --work W --stage plan --output-dir out t_0_0.tif far.tif");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("karven-fill: the mosaic of 65926 lines and 66029 columns has 4353026520 cells that no tile "
                         "covers: its join holds at most 4294967295"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(folder.exists("W"));
}

TEST_F(Stages, OptionsOfThePlanAreUsageErrorsElsewhere)
{
    plan("--pits le0");
    struct Case {
        const char *arguments;
        const char *said;
    };
    const Case cases[] = {
        {"--work W --stage join --pits min", "--stage join takes no --pits: the plan in the work folder holds every choice"},
        {"--work W --stage finish 2 --overwrite", "--stage finish takes no --overwrite"},
        {"--work W --stage tile 9", "--stage tile 9: the plan in W has 9 tiles, from 0 to 8"},
        // A number past any integer the program keeps is told as it was given.
        {"--work W --stage tile 99999999999999999999",
         "--stage tile 99999999999999999999: the plan in W has 9 tiles, from 0 to 8"},
        {"--work W --stage finish 2147483648", "--stage finish 2147483648: the plan in W has 9 tiles"},
        {"--work W --stage tile", "--stage tile needs the number of one tile"},
        {"--work W --stage finish x", "--stage finish: 'x' is not a tile's number"},
        {"--work W --stage join 3", "--stage join takes no '3'"},
        {"--work W --stage merge", "--stage: 'merge' is not a stage"},
        {"--stage join", "--stage needs --work W"},
        {"--work W --stage plan --output-dir out t_0_0.tif", "--stage plan needs --mosaic"},
        {"--work W --output-dir out t_0_0.tif", "--work is the folder of a mosaic's stages"},
        {"--mosaic --work W --stage plan --pits min --output-dir out t_*.tif", "--work 'W' holds the plan of another mosaic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The same plan again is kept; another replaces it with --overwrite.
    const std::string first = folder.read("W/plan");
    plan_again("--pits le0", first, true);
    plan_again("--pits min --overwrite", first, false);
    EXPECT_TRUE(names_in("out").empty());
}

TEST_F(Stages, ALackOfDataEndsAtTheJoinAndWritesNothing)
{
    for (const char *method : {"mean", "harmonic", "biharmonic"}) {
        SCOPED_TRACE(method);
        fs::remove_all(folder.path() / "W");
        // Every cell is a pit: none has a neighbour to fill it from.
        const std::string options = std::string("--pits 100 --method ") + method;
        const ProgramRun whole = run("-q --report whole.json --overwrite " + options + " --mosaic --output-dir out t_*.tif");
        ASSERT_EQ(whole.status, 3) << whole.err;
        const ProgramRun n =
            run("--mosaic --work W --stage plan --overwrite --report staged.json " + options + " --output-dir out t_*.tif");
        ASSERT_EQ(n.status, 0) << n.err;
        for (int k = 0; k < tiles; k++)
            expect_stage("tile " + std::to_string(k));
        for (const char *which : {"join", "finish 4", "join"}) {
            SCOPED_TRACE(which);
            const ProgramRun r = stage(which);
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "karven-fill: mosaic: the lowest values are a lack of data, not pits: nothing written\n");
        }
        EXPECT_TRUE(names_in("out").empty());
        EXPECT_EQ(without_seconds(folder.read("staged.json")), without_seconds(folder.read("whole.json")));
    }
}

} // namespace
} // namespace karven
