// karven-fill --mosaic, the real binary on tiles that GDAL's tools cut from one grid: every tile
// written is, cell for cell, the same window of the uncut grid's repair; tiles that do not make
// one grid are usage errors, and a run that writes nothing leaves nothing.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "gdal_tools.h"
#include "grid_helpers.h"
#include "mosaic_gdal.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven_fill;

constexpr int survey_rows = 97;
constexpr int survey_cols = 83;

// Whether a cell lies in the rectangle of rows [r0, r1] and columns [c0, c1].
bool in(int i, int j, int r0, int r1, int c0, int c1) { return i >= r0 && i <= r1 && j >= c0 && j <= c1; }

// An ASCII grid of 97 x 83 cells of 1 m, elevations multiples of 1/64 m (the same doubles in every
// reader), a few cells below 0, and voids: blocks across the corners where the tiles meet, a strip
// across an edge, and chains of voids from the border to those blocks. `blank` makes a rectangle
// void as a tile left out of a mosaic does.
std::string survey(bool voids, int blank_r0 = -1, int blank_r1 = -1, int blank_c0 = -1, int blank_c1 = -1)
{
    std::ostringstream text;
    text << std::setprecision(10) << "ncols " << survey_cols << "\nnrows " << survey_rows
         << "\nxllcorner 600000\nyllcorner 5000000\ncellsize 1\nNODATA_value -9999\n";
    for (int i = 0; i < survey_rows; i++) {
        for (int j = 0; j < survey_cols; j++) {
            const bool hole = in(i, j, 39, 44, 34, 40) || in(i, j, 21, 25, 27, 31) || in(i, j, 56, 60, 59, 63) ||
                              in(i, j, 57, 58, 5, 24) || in(i, j, 0, 21, 28, 29) || in(i, j, 42, 42, 0, 33) ||
                              in(i, j, 58, 96, 64, 65);
            if ((voids && hole) || in(i, j, blank_r0, blank_r1, blank_c0, blank_c1))
                text << "-9999";
            else if ((i * 13 + j * 7) % 97 == 0)
                text << "-1.5";
            else
                text << (2000 + (i * 37 + j * 11) % 300) / 64.0;
            text << (j + 1 == survey_cols ? "\n" : " ");
        }
    }
    return text.str();
}

struct Cut {
    std::vector<int> rows; // where the bands of rows start, then the end
    std::vector<int> cols;
};

const Cut four{{0, 41, survey_rows}, {0, 37, survey_cols}};
const Cut nine{{0, 23, 58, survey_rows}, {0, 29, 61, survey_cols}};

// A report line without what differs between the two runs: the names and the time.
std::string measures_of(const std::string &line)
{
    const std::size_t from = line.find("\"status\"");
    const std::size_t to = line.find(", \"seconds\"");
    return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to - from);
}

std::string last_line(const std::string &text)
{
    std::string trimmed = text.substr(0, text.empty() ? 0 : text.size() - 1);
    return trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
}

// The cells of an ASCII grid as its text gives them, row by row (karven's lines need not be rows).
std::vector<std::vector<std::string>> ascii_cells(const std::string &text)
{
    std::istringstream words(text);
    std::size_t cols = 0;
    std::vector<std::vector<std::string>> rows;
    for (std::string word; words >> word;) {
        if (std::isalpha(static_cast<unsigned char>(word[0]))) {
            std::string value;
            words >> value;
            if (word == "ncols")
                cols = std::stoul(value);
            continue;
        }
        if (rows.empty() || rows.back().size() == cols)
            rows.emplace_back();
        rows.back().push_back(word);
    }
    return rows;
}

// The cells of rows [row, row + rows) and columns [col, col + cols).
std::vector<std::vector<std::string>> window_of(const std::vector<std::vector<std::string>> &cells, int row, int col,
                                                int rows, int cols)
{
    std::vector<std::vector<std::string>> part;
    for (int i = row; i < row + rows && i < static_cast<int>(cells.size()); i++) {
        const auto &line = cells[static_cast<std::size_t>(i)];
        part.emplace_back(line.begin() + std::min<std::ptrdiff_t>(col, std::ssize(line)),
                          line.begin() + std::min<std::ptrdiff_t>(col + cols, std::ssize(line)));
    }
    return part;
}

class Mosaic : public testing::GdalToolsTest {
protected:
    // The survey as a Float32 GeoTIFF in UTM 33N, and its tiles t_R_C.tif (or t_R_C.asc, ASCII
    // grids with their .prj), but for `left_out`.
    std::vector<std::string> cut_survey(const std::string &grid, const Cut &cut, const std::string &left_out = "",
                                        const std::string &format = "tif")
    {
        folder.write("w.asc", grid);
        tool("gdal_translate -q -ot Float32 -a_srs EPSG:32633 w.asc w.tif");
        std::vector<std::string> tiles;
        for (std::size_t r = 0; r + 1 < cut.rows.size(); r++)
            for (std::size_t c = 0; c + 1 < cut.cols.size(); c++) {
                const std::string name = "t_" + std::to_string(r) + "_" + std::to_string(c);
                windows[name] = window(cut, r, c);
                if (name == left_out)
                    continue;
                tool("gdal_translate -q -srcwin " + windows[name] + (format == "asc" ? " -of AAIGrid" : "") +
                     " w.tif " + name + "." + format);
                tiles.push_back(name);
            }
        return tiles;
    }

    static std::string window(const Cut &cut, std::size_t r, std::size_t c)
    {
        return std::to_string(cut.cols[c]) + " " + std::to_string(cut.rows[r]) + " " +
               std::to_string(cut.cols[c + 1] - cut.cols[c]) + " " + std::to_string(cut.rows[r + 1] - cut.rows[r]);
    }

    static std::string tifs(const std::vector<std::string> &tiles, const std::string &format = "tif")
    {
        std::string list;
        for (const std::string &t : tiles)
            list += " " + t + "." + format;
        return list;
    }

    bool out_is_empty() { return std::filesystem::is_empty(folder.path() / "out"); }

    std::map<std::string, std::string> windows; // each tile's -srcwin
};

struct SeamCase {
    const char *name;
    const Cut *cut;
    bool voids;
    const char *left_out; // a tile not given, whose cells are voids in the uncut grid
    const char *options;
};

TEST_F(Mosaic, EveryTileIsItsWindowOfTheWholeGridsRepair)
{
    const SeamCase cases[] = {
        {"4 tiles, voids below 0", &four, true, "", "--pits le0"},
        {"4 tiles, kept edge voids", &four, true, "", "--pits min --keep-edge-voids"},
        {"9 tiles, a level above the voids' passes", &nine, true, "", "--pits 32"},
        {"9 tiles, kept edge voids through tiles", &nine, true, "", "--pits le0 --keep-edge-voids"},
        {"9 tiles, the lowest value without voids", &nine, false, "", "--pits min"},
        {"8 of 9 tiles, the corner left out filled", &nine, true, "t_0_2", "--pits min"},
        {"8 of 9 tiles, the corner left out kept", &nine, true, "t_0_2", "--pits 32.5 --keep-edge-voids"},
        {"3 of 4 tiles, the corner left out filled", &four, true, "t_1_0", "--pits 31.5"},
        {"9 tiles, a harmonic fill", &nine, true, "", "--method harmonic --pits le0"},
        {"4 tiles, a biharmonic fill, kept edge voids", &four, true, "", "--method biharmonic --keep-edge-voids --pits le0"},
        {"9 tiles, the voids alone", &nine, true, "", "--pits voids"},
        {"9 tiles, a biharmonic fill", &nine, true, "", "--method biharmonic --pits min"},
        {"8 of 9 tiles, a biharmonic fill, the corner left out kept", &nine, true, "t_0_2",
         "--method biharmonic --keep-edge-voids --pits le0"},
        {"3 of 4 tiles, a harmonic fill, the corner left out filled", &four, true, "t_1_0",
         "--method harmonic --pits le0"},
    };
    for (const SeamCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.path() / "out");
        std::filesystem::create_directory(folder.path() / "out");
        windows.clear();
        // The uncut grid holds voids where a tile is left out, as the mosaic does.
        std::string grid = survey(c.voids);
        if (std::string(c.left_out) == "t_0_2")
            grid = survey(c.voids, 0, 22, 61, 82);
        else if (std::string(c.left_out) == "t_1_0")
            grid = survey(c.voids, 41, 96, 0, 36);
        const std::vector<std::string> tiles = cut_survey(grid, *c.cut, c.left_out);

        for (const char *file : {"whole.tif", "whole.json", "mosaic.json"})
            std::filesystem::remove(folder.path() / file);
        const ProgramRun whole =
            run_karven_fill(folder, std::string("-q --report whole.json ") + c.options + " w.tif whole.tif");
        ASSERT_EQ(whole.status, 0) << whole.err;
        const ProgramRun mosaic = run_karven_fill(
            folder, std::string("--progress --report mosaic.json --mosaic --output-dir out ") + c.options + tifs(tiles));
        ASSERT_EQ(mosaic.status, 0) << mosaic.err;
        // A solved fill's lines: each tile counts the groups solved within it, the mosaic's line
        // those and the join's.
        if (std::string(c.options).find("--method") != std::string::npos) {
            const std::vector<std::string> told = testing::lines_of(mosaic.err);
            ASSERT_EQ(told.size(), tiles.size() + 1) << mosaic.err;
            const auto groups = [](const std::string &line) {
                const std::size_t at = line.find(line.find(" groups solved") != std::string::npos ? " groups solved"
                                                                                                : " group solved");
                EXPECT_NE(at, std::string::npos) << line;
                return std::stoll(line.substr(line.rfind(' ', at - 1) + 1));
            };
            std::int64_t within_tiles = 0;
            for (std::size_t k = 0; k < tiles.size(); k++)
                within_tiles += groups(told[k]);
            EXPECT_TRUE(told.back().starts_with("karven-fill: mosaic -> out/mosaic.vrt: ")) << told.back();
            EXPECT_LE(within_tiles, groups(told.back())) << mosaic.err;
        }

        // The tiles repaired each on its own have seams: the fixture shows them.
        std::filesystem::remove_all(folder.path() / "alone");
        std::filesystem::create_directory(folder.path() / "alone");
        run_karven_fill(folder, std::string("-q --output-dir alone ") + c.options + tifs(tiles));
        int seams = 0;
        for (const std::string &t : tiles) {
            SCOPED_TRACE(t);
            tool("gdal_translate -q -srcwin " + windows[t] + " whole.tif cut.tif");
            EXPECT_TRUE(testing::same_bits(cells_of("out/" + t + "_karv.tif"), cells_of("cut.tif")));
            seams += !folder.exists("alone/" + t + "_karv.tif") ||
                     !testing::same_bits(cells_of("alone/" + t + "_karv.tif"), cells_of("cut.tif"));
        }
        EXPECT_GT(seams, 0);
        // Each tile's line counts the cells filled within it.
        std::int64_t filled = 0;
        std::istringstream report(folder.read("mosaic.json"));
        for (std::string line; std::getline(report, line);)
            if (line.find("\"input\": \"mosaic\"") == std::string::npos)
                filled += std::stoll(line.substr(line.find("\"cells_filled\": ") + 16));
        const std::string all = folder.read("whole.json");
        if (std::string(c.left_out).empty()) {
            EXPECT_EQ(filled, std::stoll(all.substr(all.find("\"cells_filled\": ") + 16)));
        }
        // The mosaic's line is the whole grid's: its census, passes and cells filled.
        const std::string lines = folder.read("mosaic.json");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(tiles.size()) + 1);
        EXPECT_EQ(measures_of(last_line(lines)), measures_of(folder.read("whole.json")));
        EXPECT_NE(last_line(lines).find("\"output\": \"out/mosaic.vrt\""), std::string::npos) << lines;
        if (std::string(c.left_out).empty()) {
            tool("gdal_translate -q out/mosaic.vrt vrt.tif");
            EXPECT_TRUE(testing::same_bits(cells_of("vrt.tif"), cells_of("whole.tif")));
        }
    }
}

// A tile placed by its world file, its coordinate system and nodata in its .aux.xml: GDAL finds
// them by their names, without listing the folder, and the tile is the same window of the whole
// grid's repair as any other.
TEST_F(Mosaic, TilesPlacedByTheirSidecarsAreFound)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), four);
    tool("gdal_translate -q -co PROFILE=BASELINE -co TFW=YES t_1_1.tif b.tif");
    tool("sed -i '/GeoTransform/d' b.tif.aux.xml");
    tool("mv b.tif t_1_1.tif && mv b.tfw t_1_1.tfw && mv b.tif.aux.xml t_1_1.tif.aux.xml");
    ASSERT_EQ(folder.read("t_1_1.tif.aux.xml").find("GeoTransform"), std::string::npos);
    std::filesystem::create_directory(folder.path() / "out");
    ASSERT_EQ(run_karven_fill(folder, "-q --pits le0 w.tif whole.tif").status, 0);
    const ProgramRun r = run_karven_fill(folder, "-q --pits le0 --mosaic --output-dir out" + tifs(tiles));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &t : tiles) {
        SCOPED_TRACE(t);
        tool("gdal_translate -q -srcwin " + windows[t] + " whole.tif cut.tif");
        EXPECT_TRUE(testing::same_bits(cells_of("out/" + t + "_karv.tif"), cells_of("cut.tif")));
    }
}

// The VRT's sources are opened on every core: GDAL's warnings about each still reach the caller,
// once a source, and a source GDAL cannot open fails the VRT, which is then not written.
TEST_F(Mosaic, TheVrtHearsEverySourcesWarningsAndRefusesOneItCannotOpen)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), nine);
    const std::string short_transform = "<PAMDataset><GeoTransform>1,2,3</GeoTransform></PAMDataset>";
    folder.write("t_0_1.tif.aux.xml", short_transform);
    folder.write("t_2_2.tif.aux.xml", short_transform);
    std::vector<std::string> sources;
    for (const std::string &t : tiles)
        sources.push_back((folder.path() / (t + ".tif")).string());
    const std::string vrt = (folder.path() / "m.vrt").string();
    std::vector<std::string> warnings;
    gdal::write_mosaic_vrt(vrt, sources, Replace::no, [&](const std::string &text) { warnings.push_back(text); });
    EXPECT_EQ(warnings, std::vector<std::string>(2, "GeoTransform node does not have expected six values."));
    tool("gdal_translate -q m.vrt m.tif");
    EXPECT_TRUE(testing::same_bits(cells_of("m.tif"), cells_of("w.tif")));

    folder.write("t_1_1.tif", "not a raster");
    std::filesystem::remove(vrt);
    EXPECT_THROW(gdal::write_mosaic_vrt(vrt, sources, Replace::no), OutputError);
    EXPECT_FALSE(folder.exists("m.vrt"));
}

// The mosaic's picture: one, of the whole, beside its VRT. A pixel a cell, it is the uncut grid's
// picture pixel for pixel; reduced, each pixel still tells what became of the cells it spans.
TEST_F(Mosaic, ThePreviewShowsTheWholeMosaic)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), nine);
    const auto colour_class = [](double r, double g, double b) { return r == g && g == b ? 0 : r > g && g == b ? 1 : 2; };
    // A pixel a cell, reduced, and of a solved fill, whose groups the tiles and the join share.
    const struct {
        const char *size, *method;
    } cases[] = {{"2048", "mean"}, {"20", "mean"}, {"2048", "biharmonic"}};
    for (const auto &[size, method] : cases) {
        SCOPED_TRACE(std::string(size) + " " + method);
        for (const char *file : {"whole.tif", "whole.png", "out"})
            std::filesystem::remove_all(folder.path() / file);
        std::filesystem::create_directory(folder.path() / "out");
        const std::string options =
            std::string("-q --preview --preview-size ") + size + " --pits le0 --method " + method + " ";
        ASSERT_EQ(run_karven_fill(folder, options + "w.tif whole.tif").status, 0);
        const ProgramRun r = run_karven_fill(folder, options + "--mosaic --output-dir out" + tifs(tiles));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(folder.exists("out/mosaic.png"));
        for (const std::string &t : tiles)
            EXPECT_FALSE(folder.exists("out/" + t + "_karv.png")) << t;
        Grid<double> whole[3], mosaic[3];
        for (int b = 0; b < 3; b++) {
            whole[b] = gdal::read_raster((folder.path() / "whole.png").string(), b + 1).cells;
            mosaic[b] = gdal::read_raster((folder.path() / "out/mosaic.png").string(), b + 1).cells;
        }
        ASSERT_EQ(mosaic[0].rows(), whole[0].rows());
        ASSERT_EQ(mosaic[0].cols(), whole[0].cols());
        int tinted = 0, classes_differ = 0;
        for (int i = 0; i < whole[0].rows(); i++)
            for (int j = 0; j < whole[0].cols(); j++) {
                const int w = colour_class(whole[0][i][j], whole[1][i][j], whole[2][i][j]);
                tinted += w == 1;
                classes_differ += w != colour_class(mosaic[0][i][j], mosaic[1][i][j], mosaic[2][i][j]);
            }
        EXPECT_GT(tinted, 0);
        EXPECT_EQ(classes_differ, 0);
        if (std::string(size) == "2048") {
            for (int b = 0; b < 3; b++)
                EXPECT_TRUE(testing::same_bits(mosaic[b], whole[b])) << "band " << b + 1;
        }
    }
}

TEST_F(Mosaic, AsciiTilesAreWrittenAsTheWholeGridsText)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), nine, "", "asc");
    std::filesystem::create_directory(folder.path() / "out");
    const ProgramRun whole = run_karven_fill(folder, "-q --keep-edge-voids w.asc whole.asc");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const ProgramRun mosaic = run_karven_fill(folder, "-q --keep-edge-voids --mosaic --output-dir out" + tifs(tiles, "asc"));
    ASSERT_EQ(mosaic.status, 0) << mosaic.err;
    const auto cells = ascii_cells(folder.read("whole.asc"));
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(survey_rows));
    for (std::size_t r = 0; r + 1 < nine.rows.size(); r++)
        for (std::size_t c = 0; c + 1 < nine.cols.size(); c++) {
            const std::string t = "t_" + std::to_string(r) + "_" + std::to_string(c);
            SCOPED_TRACE(t);
            EXPECT_EQ(ascii_cells(folder.read("out/" + t + "_karv.asc")),
                      window_of(cells, nine.rows[r], nine.cols[c], nine.rows[r + 1] - nine.rows[r],
                                nine.cols[c + 1] - nine.cols[c]));
            EXPECT_TRUE(folder.exists("out/" + t + "_karv.prj"));
        }
    EXPECT_NE(folder.read("out/mosaic.vrt").find("t_2_2_karv.asc"), std::string::npos);
}

// Tiles written in other formats and types (an ASCII grid beside GeoTIFFs, Float64 beside Float32)
// are each one of the VRT's sources, in its place.
TEST_F(Mosaic, TheVrtShowsEveryTileWhateverItsFormatAndType)
{
    cut_survey(survey(true), four);
    tool("gdal_translate -q -of AAIGrid t_0_1.tif t_0_1.asc");
    tool("gdal_translate -q -ot Float64 t_1_0.tif t_1_0_64.tif");
    std::filesystem::create_directory(folder.path() / "out");
    const ProgramRun r =
        run_karven_fill(folder, "--pits le0 --mosaic --output-dir out t_0_0.tif t_0_1.asc t_1_0_64.tif t_1_1.tif");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::pair<const char *, const char *> outputs[] = {
        {"t_0_0_karv.tif", "t_0_0"}, {"t_0_1_karv.asc", "t_0_1"}, {"t_1_0_64_karv.tif", "t_1_0"}, {"t_1_1_karv.tif", "t_1_1"}};
    for (const auto &[output, tile] : outputs) {
        SCOPED_TRACE(output);
        std::filesystem::remove(folder.path() / "cut.tif");
        tool("gdal_translate -q -ot Float64 -srcwin " + windows[tile] + " out/mosaic.vrt cut.tif");
        EXPECT_TRUE(testing::same_bits(cells_of("cut.tif"), cells_of(std::string("out/") + output)));
    }
}

TEST_F(Mosaic, TilesThatAreNotOneGridAreUsageErrors)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), four);
    // Each a tile beside t_0_0, t_0_1 and t_1_0, made from t_1_1 by GDAL.
    struct Case {
        const char *name;
        const char *make; // from t_1_1.tif to odd.tif
        const char *said;
    };
    const Case cases[] = {
        {"half a cell off", "gdal_translate -q -a_ullr 600037.5 5000056 600083.5 5000000 t_1_1.tif odd.tif",
         "TILE 'odd.tif' is not aligned with 't_0_0.tif'"},
        {"another cell size", "gdal_translate -q -a_ullr 600037 5000056 600129 4999944 t_1_1.tif odd.tif",
         "TILE 'odd.tif' has cells of 2, 't_0_0.tif' of 1: a mosaic's tiles have one cell size"},
        {"a cell size off in its seventh digit",
         "gdal_translate -q -of AAIGrid t_1_1.tif odd.asc && sed 's/^cellsize .*/cellsize 1.0000001/' odd.asc > o.asc && "
         "cp odd.prj o.prj && gdal_translate -q o.asc odd.tif",
         "TILE 'odd.tif' has cells of 1.0000001, 't_0_0.tif' of 1: a mosaic's tiles have one cell size"},
        {"another coordinate system", "gdal_translate -q -a_srs EPSG:32634 t_1_1.tif odd.tif",
         "TILE 'odd.tif' is not in the coordinate system of 't_0_0.tif'"},
        {"over another tile", "gdal_translate -q -srcwin 30 35 53 62 w.tif odd.tif",
         "TILE 'odd.tif' overlaps 't_0_0.tif'"},
        {"no file", "true", "karven-fill: --mosaic: odd.tif: no such file"},
        {"no georeferencing", "gdal_translate -q -of ENVI t_1_1.tif odd.tif && rm -f odd.tif.aux.xml && "
                              "sed -i '/map info/d;/coordinate system/d;/projection info/d' odd.hdr",
         "TILE 'odd.tif' gives no georeferencing"},
    };
    std::filesystem::create_directory(folder.path() / "out");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.path() / "odd.tif");
        tool(c.make);
        const ProgramRun r = run_karven_fill(folder, "--mosaic --output-dir out t_0_0.tif t_0_1.tif t_1_0.tif odd.tif");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(out_is_empty());
    }
}

TEST_F(Mosaic, RawTilesAreRefusedForTheirDescriptorsGiveNoPlace)
{
    cut_survey(survey(true), four);
    // karven-fill's raw outputs: GDAL places them by the .hdr beside them, karven-fill reads them
    // by their descriptors, which give no corner.
    for (const char *tile : {"t_0_0", "t_0_1"}) {
        const ProgramRun raw = run_karven_fill(folder, std::string("-q --out-unit cm ") + tile + ".tif " + tile + "_m4.raw");
        ASSERT_EQ(raw.status, 0) << raw.err;
    }
    std::filesystem::create_directory(folder.path() / "out");
    const ProgramRun r = run_karven_fill(folder, "--in-unit cm --pits 40 --mosaic --output-dir out t_0_0_m4.raw t_0_1_m4.raw");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--mosaic: TILE 't_0_0_m4.raw' is a raw raster, whose descriptor gives no georeferencing"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(out_is_empty());
}

TEST_F(Mosaic, OutputsAreCheckedBeforeAnyWork)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), four);
    std::filesystem::create_directory(folder.path() / "out");
    struct Case {
        const char *name;
        const char *arguments;
        const char *said;
    };
    folder.write("out/mosaic.vrt", "mine");
    // A tile under the name that another tile's output would have.
    tool("cp t_0_1.tif t_0_0_karv.tif");
    tool("gdalbuildvrt -q mosaic.vrt t_1_0.tif");
    tool("mkdir pictures && touch pictures/mosaic.png");
    const Case cases[] = {
        {"a VRT that exists", "--mosaic --output-dir out t_0_0.tif t_0_1.tif",
         "out/mosaic.vrt' exists; give --overwrite to replace it"},
        {"an output that is a tile", "--overwrite --mosaic --output-dir . t_0_0.tif t_0_0_karv.tif",
         "OUTPUT './t_0_0_karv.tif' would replace INPUT 't_0_0_karv.tif'"},
        {"a VRT that is a tile", "--overwrite --mosaic --output-dir . t_0_1.tif mosaic.vrt",
         "the mosaic's VRT './mosaic.vrt' would replace INPUT 'mosaic.vrt'"},
        {"a report that is the VRT", "--overwrite --report out/mosaic.vrt --mosaic --output-dir out t_0_0.tif",
         "the report 'out/mosaic.vrt'"},
        {"no output folder", "--mosaic t_0_0.tif t_0_1.tif", "--mosaic needs --output-dir DIR"},
        {"a preview that exists", "--mosaic --preview --output-dir pictures t_0_0.tif t_0_1.tif",
         "the mosaic's preview 'pictures/mosaic.png' exists"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run_karven_fill(folder, c.arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(folder.read("out/mosaic.vrt"), "mine");
    EXPECT_FALSE(folder.exists("out/t_0_0_karv.tif"));
    EXPECT_FALSE(folder.exists("t_0_0_karv_karv.tif"));
}

// Two tiles of the lidar terrain at 0.27 m, 6.8 million cells each, under an address-space limit
// that holds one beside the other while it is read, but not both and their join: the solved fill
// reads each tile again for its finish, and writes the whole grid's fill.
TEST_F(Mosaic, ASolvedFillThatCannotKeepItsTilesReadsThemAgainForTheSameCells)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    tool("gdal_translate -q -outsize 3700 3700 -r bilinear -a_nodata -9999 '" KARVEN_LIDAR_TILE "' big.tif");
    // Voids across the seam between the tiles, deep in each tile, and at the mosaic's border.
    const double west = 563999.5, north = 146999.5, cell = 1000.0 / 3700.0;
    std::ostringstream csv;
    csv << std::fixed << std::setprecision(6) << "id,WKT\n";
    int id = 0;
    for (const auto &[row, col, rows, cols] : {std::array{1830, 1000, 40, 90}, std::array{1849, 2500, 2, 300},
                                               std::array{600, 600, 25, 25}, std::array{3000, 3100, 9, 31},
                                               std::array{1200, 0, 80, 12}}) {
        const double x0 = west + col * cell, x1 = west + (col + cols) * cell;
        const double y0 = north - row * cell, y1 = north - (row + rows) * cell;
        csv << ++id << ",\"POLYGON((" << x0 << " " << y0 << "," << x1 << " " << y0 << "," << x1 << " " << y1 << ","
            << x0 << " " << y1 << "," << x0 << " " << y0 << "))\"\n";
    }
    folder.write("holes.csv", csv.str());
    tool("gdal_rasterize -q -burn -9999 holes.csv big.tif");
    tool("gdal_translate -q -srcwin 0 0 3700 1850 big.tif a.tif");
    tool("gdal_translate -q -srcwin 0 1850 3700 1850 big.tif b.tif");
    std::filesystem::create_directory(folder.path() / "out");
    const std::string options = "-q --method biharmonic --keep-edge-voids ";
    const ProgramRun whole = run_karven_fill(folder, options + "--report whole.json big.tif whole.tif");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const ProgramRun mosaic = testing::run_in_folder(
        folder, "sh -c \"ulimit -v 800000; exec '" KARVEN_FILL_BINARY "' " + options +
                    "--report mosaic.json --mosaic --output-dir out a.tif b.tif\"");
    ASSERT_EQ(mosaic.status, 0) << mosaic.err;
    EXPECT_EQ(measures_of(last_line(folder.read("mosaic.json"))), measures_of(folder.read("whole.json")));
    tool("gdal_translate -q -srcwin 0 0 3700 1850 whole.tif cut_a.tif");
    tool("gdal_translate -q -srcwin 0 1850 3700 1850 whole.tif cut_b.tif");
    EXPECT_TRUE(testing::same_bits(cells_of("out/a_karv.tif"), cells_of("cut_a.tif")));
    EXPECT_TRUE(testing::same_bits(cells_of("out/b_karv.tif"), cells_of("cut_b.tif")));
#endif
}

// A lake of 28,900 cells across the corner where four tiles meet, more than a factorisation takes:
// solved on the lattice of its cells, it has the same bits whole, in windows and in a mosaic of the
// four tiles, for either solved fill.
TEST_F(Mosaic, ALakeSolvedOnItsLatticeIsTheSameInWindowsAndInAMosaic)
{
    tool("gdal_translate -q -ot Float32 -outsize 400 400 -r bilinear -a_nodata -9999 '" KARVEN_LIDAR_TILE "' big.tif");
    const double west = 563999.5, north = 146999.5, cell = 1000.0 / 400.0;
    const int row = 110, col = 120, side = 170;
    std::ostringstream csv;
    csv << std::fixed << std::setprecision(6) << "id,WKT\n";
    const double x0 = west + col * cell, x1 = west + (col + side) * cell;
    const double y0 = north - row * cell, y1 = north - (row + side) * cell;
    csv << "1,\"POLYGON((" << x0 << " " << y0 << "," << x1 << " " << y0 << "," << x1 << " " << y1 << "," << x0 << " "
        << y1 << "," << x0 << " " << y0 << "))\"\n";
    folder.write("lake.csv", csv.str());
    tool("gdal_rasterize -q -burn -9999 lake.csv big.tif");
    const Grid<double> lake = cells_of("big.tif");
    int voids = 0;
    for (int i = 0; i < lake.rows(); i++)
        for (int j = 0; j < lake.cols(); j++)
            voids += lake[i][j] == -9999 ? 1 : 0;
    ASSERT_EQ(voids, side * side);
    const std::vector<std::string> corners{"0 0", "200 0", "0 200", "200 200"};
    for (std::size_t k = 0; k < corners.size(); k++)
        tool("gdal_translate -q -srcwin " + corners[k] + " 200 200 big.tif t" + std::to_string(k) + ".tif");
    for (const char *method : {"harmonic", "biharmonic"}) {
        SCOPED_TRACE(method);
        const std::string options = std::string("-q --overwrite --method ") + method + " ";
        std::filesystem::remove_all(folder.path() / "out");
        std::filesystem::create_directory(folder.path() / "out");
        ASSERT_EQ(run_karven_fill(folder, options + "big.tif whole.tif").status, 0);
        const ProgramRun windowed = run_karven_fill(folder, options + "--tile-size 128 big.tif windows.tif");
        ASSERT_EQ(windowed.status, 0) << windowed.err;
        EXPECT_TRUE(testing::same_bits(cells_of("windows.tif"), cells_of("whole.tif")));
        const std::string tiles = " t0.tif t1.tif t2.tif t3.tif";
        const ProgramRun mosaic = run_karven_fill(folder, options + "--mosaic --output-dir out" + tiles);
        ASSERT_EQ(mosaic.status, 0) << mosaic.err;
        for (std::size_t k = 0; k < corners.size(); k++) {
            tool("gdal_translate -q -srcwin " + corners[k] + " 200 200 whole.tif cut.tif");
            const std::string t = "t" + std::to_string(k) + "_karv.tif";
            EXPECT_TRUE(testing::same_bits(cells_of("out/" + t), cells_of("cut.tif"))) << t;
        }
    }
}

// Tiles all void: every cell lies in a group at a tile's edge, which the join would hold.
TEST_F(Mosaic, AVoidTooLargeForTheJoinIsRefusedBeforeMemoryRunsOut)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    tool("gdal_create -q -outsize 3000 3000 -ot Float32 -a_nodata -9999 -burn -9999 -a_srs EPSG:32633 "
         "-a_ullr 500000 4003000 503000 4000000 void.tif");
    for (const char *corner : {"0 0", "1500 0", "0 1500", "1500 1500"})
        tool(std::string("gdal_translate -q -srcwin ") + corner + " 1500 1500 void.tif v_" +
             std::string(corner).replace(std::string(corner).find(' '), 1, "_") + ".tif");
    std::filesystem::create_directory(folder.path() / "out");
    for (const char *method : {"mean", "biharmonic"}) {
        SCOPED_TRACE(method);
        const ProgramRun r = testing::run_in_folder(
            folder, std::string("sh -c \"ulimit -v 1500000; exec '" KARVEN_FILL_BINARY "' -q --method ") + method +
                        " --mosaic --output-dir out v_0_0.tif v_1500_0.tif v_0_1500.tif v_1500_1500.tif\"");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("karven-fill: the mosaic: more than ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(" are available: cut its void margin away\n")) << r.err;
        EXPECT_TRUE(out_is_empty());
    }
#endif
}

TEST_F(Mosaic, ALackOfDataWritesNothing)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), nine);
    std::filesystem::create_directory(folder.path() / "out");
    // Every cell is a pit: none has a neighbour to fill it from, whatever the method.
    for (const char *method : {"mean", "harmonic"}) {
        SCOPED_TRACE(method);
        const std::string options = std::string("--pits 100 --method ") + method;
        const ProgramRun whole = run_karven_fill(folder, options + " w.tif whole.tif");
        EXPECT_EQ(whole.status, 3) << whole.err;
        std::filesystem::remove(folder.path() / "r.json");
        const ProgramRun r = run_karven_fill(folder, options + " --report r.json --mosaic --output-dir out" + tifs(tiles));
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("mosaic: the lowest values are a lack of data, not pits: nothing written"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(out_is_empty());
        EXPECT_NE(last_line(folder.read("r.json")).find("\"status\": \"lack_of_data\""), std::string::npos);
    }
}

// Some pits filled, and a corner block at the lowest value walled in by kept voids: a lack of
// data, whose figures (the census, the cells filled and left) the mosaic tells as the whole run
// of its grid does, each tile its own share; in one run and in stages alike.
TEST_F(Mosaic, ALackOfDataTellsTheWholeRunsFigures)
{
    std::string grid = survey(false);
    {
        std::istringstream lines(grid);
        std::string rebuilt;
        int i = -6;
        for (std::string line; std::getline(lines, line); i++) {
            if (i >= 89) {
                std::istringstream words(line);
                std::string cells;
                int j = 0;
                for (std::string word; words >> word; j++)
                    cells += (j == 0 ? "" : " ") + (j > 6 ? word : i == 89 || j == 6 ? std::string("-9999") : "-5");
                line = cells;
            }
            rebuilt += line + "\n";
        }
        grid = rebuilt;
    }
    const std::vector<std::string> tiles = cut_survey(grid, four);
    std::filesystem::create_directory(folder.path() / "out");
    const std::string options = "-q --pits le0 --keep-edge-voids";
    const ProgramRun whole = run_karven_fill(folder, options + " --report whole.json w.tif whole.tif");
    ASSERT_EQ(whole.status, 3) << whole.err;
    const std::string all = folder.read("whole.json");
    ASSERT_EQ(all.find("\"cells_filled\": 0,"), std::string::npos) << all;
    const auto figure = [](const std::string &line, const std::string &key) {
        const std::size_t at = line.find("\"" + key + "\": ");
        return at == std::string::npos ? std::string("?") : line.substr(at + key.size() + 4, line.find(',', at) - at - key.size() - 4);
    };
    const auto check = [&](const std::string &report) {
        EXPECT_EQ(measures_of(last_line(report)), measures_of(all));
        std::istringstream lines(report);
        std::int64_t filled = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"input\": \"mosaic\"") == std::string::npos) {
                EXPECT_NE(figure(line, "rows"), "null") << line;
                EXPECT_NE(figure(line, "voids"), "null") << line;
                filled += std::stoll(figure(line, "cells_filled"));
            }
        EXPECT_EQ(std::to_string(filled), figure(all, "cells_filled"));
    };
    {
        SCOPED_TRACE("one run");
        const ProgramRun r = run_karven_fill(folder, options + " --report mosaic.json --mosaic --output-dir out" + tifs(tiles));
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(out_is_empty());
        check(folder.read("mosaic.json"));
    }
    {
        SCOPED_TRACE("stages");
        ASSERT_EQ(run_karven_fill(folder, options + " --mosaic --work W --stage plan --report staged.json --output-dir out" +
                                              tifs(tiles))
                      .status,
                  0);
        for (std::size_t k = 0; k < tiles.size(); k++)
            ASSERT_EQ(run_karven_fill(folder, "--work W --stage tile " + std::to_string(k)).status, 0);
        EXPECT_EQ(run_karven_fill(folder, "--work W --stage join").status, 3);
        EXPECT_TRUE(out_is_empty());
        check(folder.read("staged.json"));
    }
}

TEST_F(Mosaic, ATileThatCannotBeReadFailsTheMosaicAndWritesNothing)
{
    const std::vector<std::string> tiles = cut_survey(survey(true), four);
    std::filesystem::create_directory(folder.path() / "out");
    // Its header whole, its cells cut short.
    tool("gdal_translate -q -co COMPRESS=NONE t_1_1.tif cut_short.tif");
    std::filesystem::resize_file(folder.path() / "cut_short.tif", 3000);
    const ProgramRun r = run_karven_fill(folder, "--report r.json --mosaic --output-dir out t_0_0.tif t_0_1.tif "
                                                 "t_1_0.tif cut_short.tif");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("karven-fill: cut_short.tif: cannot be read"), std::string::npos) << r.err;
    EXPECT_TRUE(out_is_empty());
    const std::string report = folder.read("r.json");
    EXPECT_NE(report.find("\"input\": \"t_0_0.tif\", \"output\": \"out/t_0_0_karv.tif\", \"status\": \"failed\""),
              std::string::npos) << report;
    EXPECT_NE(last_line(report).find("\"status\": \"failed\", \"error\": \"cut_short.tif: cannot be read"),
              std::string::npos) << report;
}

// A void of a million cells is solved in a mosaic as in the whole grid, to the same bits: by the
// join where it spans the seam, by the left tile's finish where it lies deep in it.
TEST_F(Mosaic, AVoidOfAMillionCellsIsSolvedAsInTheWholeGrid)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int side = 300, void_side = 290;
#else
    const int side = 1010, void_side = 1003;
#endif
    // A void from the fourth row and column.
    std::ostringstream text;
    text << "ncols " << side << "\nnrows " << side << "\nxllcorner 600000\nyllcorner 5000000\ncellsize 1\nNODATA_value -9999\n";
    for (int i = 0; i < side; i++)
        for (int j = 0; j < side; j++)
            text << (in(i, j, 3, 3 + void_side, 3, 3 + void_side) ? "-9999" : std::to_string(30 + (i + j) % 7))
                 << (j == side - 1 ? "\n" : " ");
    folder.write("w.asc", text.str());
    tool("gdal_translate -q -ot Float32 -a_srs EPSG:32633 w.asc w.tif");
    const std::string s = std::to_string(side), half = std::to_string(side / 2), deep = std::to_string(side - 2);
    const struct {
        const char *name;
        std::string left, right;
    } cases[] = {
        {"across the seam", "0 0 " + half + " " + s, half + " 0 " + std::to_string(side - side / 2) + " " + s},
        {"deep in the left tile", "0 0 " + deep + " " + s, deep + " 0 2 " + s},
    };
    const ProgramRun whole = run_karven_fill(folder, "-q --method biharmonic --ot Float64 w.tif whole.tif");
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::filesystem::create_directory(folder.path() / "out");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tool("gdal_translate -q -srcwin " + c.left + " w.tif left.tif");
        tool("gdal_translate -q -srcwin " + c.right + " w.tif right.tif");
        const ProgramRun r = run_karven_fill(
            folder, "-q --overwrite --method biharmonic --ot Float64 --mosaic --output-dir out left.tif right.tif");
        ASSERT_EQ(r.status, 0) << r.err;
        tool("gdal_translate -q out/mosaic.vrt vrt.tif");
        EXPECT_TRUE(testing::same_bits(cells_of("vrt.tif"), cells_of("whole.tif")));
    }
}

// A mosaic whose grid cannot be repaired is refused before any work, as one raster of that grid
// is, whatever the method.
TEST_F(Mosaic, AMosaicThatCannotBeRepairedIsRefusedBeforeAnyWork)
{
    // Two small tiles a million cells apart span 10^12 cells.
    folder.write("a.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n");
    folder.write("b.asc", "ncols 2\nnrows 2\nxllcorner 1000000\nyllcorner 1000000\ncellsize 1\n1 2\n3 4\n");
    // Two tiles of one line, side by side; two of one column, one above the other.
    folder.write("w.asc", "ncols 4\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n5 -9999 -1 7\n");
    folder.write("e.asc", "ncols 3\nnrows 1\nxllcorner 4\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n3 -9999 6\n");
    folder.write("n.asc", "ncols 1\nnrows 2\nxllcorner 0\nyllcorner 3\ncellsize 1\n-1\n4\n");
    folder.write("s.asc", "ncols 1\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n2\n-3\n8\n");
    const struct {
        const char *tiles, *method, *said;
    } cases[] = {
        {"a.asc b.asc", "mean", "the mosaic of 1000002 lines and 1000002 columns has 1000003999996 cells that no tile covers"},
        {"a.asc b.asc", "biharmonic", "the mosaic of 1000002 lines and 1000002 columns has 1000003999996 cells that no tile covers"},
        {"w.asc e.asc", "mean", "the mosaic: the DEM has 1 lines and 7 columns; pits can be filled only in a DEM of at least 2 lines and 2 columns"},
        {"w.asc e.asc", "harmonic", "the mosaic: the DEM has 1 lines and 7 columns; pits can be filled only in a DEM of at least 2 lines and 2 columns"},
        {"n.asc s.asc", "biharmonic", "the mosaic: the DEM has 5 lines and 1 columns; pits can be filled only in a DEM of at least 2 lines and 2 columns"},
    };
    std::filesystem::create_directory(folder.path() / "out");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tiles) + " " + c.method);
        const ProgramRun r = run_karven_fill(folder, std::string("--method ") + c.method + " --mosaic --output-dir out " + c.tiles);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("karven-fill: ") + c.said), std::string::npos) << r.err;
        EXPECT_TRUE(out_is_empty());
    }
}

} // namespace
} // namespace karven
