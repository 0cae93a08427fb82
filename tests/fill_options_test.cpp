// The command line of karven-fill, in-process: what each one is taken for, and the message and
// exit status of each that is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "batch.h"
#include "errors.h"
#include "fill_options.h"
#include "gdal_raster.h"
#include "session.h"
#include "fill_run.h"
#include "help_names.h"

namespace karven::fill {
namespace {

using testing::words;

// A refused line fails the test with the line and its message, and default options are handed
// back, so the caller's checks go on without reading an empty optional.
FillOptions parsed(const std::string &line)
{
    const ParsedCommandLine p = parse_command_line(words(line));
    EXPECT_TRUE(p.options) << line << ": " << p.error;
    return p.options.value_or(FillOptions{});
}

// Three lines between them cover the options: a and b hold karven's own spellings, c those shared
// with GDAL. The last part pins what is left unset when a line gives only its two files, so that
// "not given" can be told from a value such as 0.
TEST(FillOptions, EveryOptionInEachOfItsSpellings)
{
    // A value may come after '=', as the next word or, for -j4, in the same word as the option.
    // Units are kept as powers of ten to the metre: cm gives 2, as a metre is 10^2 cm, and mm
    // gives 3.
    const FillOptions a = parsed("--pits=min -f raw16 --in-unit cm --out-unit=mm --pixel-size 0.5 --corner 1,-2.5 "
                                 "--overwrite -j4 --report r.jsonl -q in_m2.raw out_m2.raw");
    EXPECT_EQ(a.pits, PitRule::lowest);
    EXPECT_EQ(a.output_format, DemFormat::raw16);
    EXPECT_EQ(a.in_unit, 2);
    EXPECT_EQ(a.out_unit, 3);
    EXPECT_EQ(a.pixel_size, 0.5);
    // The corner is read through the optional on the next lines, so an empty one has to end the
    // test here.
    ASSERT_TRUE(a.corner);
    EXPECT_EQ(a.corner->x, 1.0);
    EXPECT_EQ(a.corner->y, -2.5);
    EXPECT_TRUE(a.overwrite);
    EXPECT_EQ(a.jobs, 4u);
    EXPECT_EQ(a.report, "r.jsonl");
    EXPECT_EQ(a.progress, ProgressMode::quiet);
    EXPECT_EQ(a.inputs, std::vector<std::string>{"in_m2.raw"});
    EXPECT_EQ(a.output, "out_m2.raw");

    // A word that starts with a minus is still the value of the option before it, as with --pits
    // -0.5, and a plain number there selects PitRule::level. After a bare -- the same kind of word
    // is an input: -c.asc. --progress takes no value, so a.asc stays an input.
    const FillOptions b = parsed("--output-dir out --pits -0.5 --of asc --jobs 2 --progress a.asc b.asc -- -c.asc");
    EXPECT_EQ(b.pits, PitRule::level);
    EXPECT_EQ(b.pit_level, -0.5);
    EXPECT_EQ(b.output_dir, "out");
    EXPECT_EQ(b.inputs, (std::vector<std::string>{"a.asc", "b.asc", "-c.asc"}));
    // With --output-dir the last name is one more input, not the output, so a script that lists
    // files does not lose the last of them.
    EXPECT_FALSE(b.output);
    EXPECT_EQ(b.progress, ProgressMode::shown);

    // GDAL's spellings, and the options of GDAL's that take two values or repeat.
    const FillOptions c = parsed("-of COG -ot UInt32 -co A=1 --co B=2 -oo X=1 --oo=Y=2 --config K V --config L=W "
                                 "--src-nodata -1 --dst-nodata nan --suffix _v2 --output-dir o a.tif");
    EXPECT_EQ(c.output_driver, "COG");
    EXPECT_EQ(c.output_type, "UInt32");
    // Values of a repeated option gather in the order given, whichever spelling brought them: -co
    // A=1 comes before --co B=2.
    EXPECT_EQ(c.creation_options, (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_EQ(c.open_options, (std::vector<std::string>{"X=1", "Y=2"}));
    // --config takes its pair as two words, K V, or as one, L=W. Both forms end as the same kind
    // of pair.
    EXPECT_EQ(c.configuration, (std::vector<std::pair<std::string, std::string>>{{"K", "V"}, {"L", "W"}}));
    EXPECT_EQ(c.src_nodata, -1.0);
    ASSERT_TRUE(c.dst_nodata);
    // NaN compares unequal even to itself, so an equality check would fail on the right value.
    EXPECT_TRUE(std::isnan(*c.dst_nodata));
    EXPECT_EQ(c.suffix, "_v2");
    // The arguments are given as a list here so that the empty suffix stands as an argument of its
    // own. It is accepted as a value, not taken for a missing one.
    const ParsedCommandLine kept_names = parse_command_line({"--suffix", "", "--output-dir", "o", "a.tif"});
    ASSERT_TRUE(kept_names.options) << kept_names.error;
    EXPECT_EQ(kept_names.options->suffix, "");

    const FillOptions defaults = parsed("a.asc b.asc");
    EXPECT_FALSE(defaults.pits); // each input's own: le0 for karven's formats, voids for GDAL's
    EXPECT_EQ(parsed("--pits voids a.tif b.tif").pits, PitRule::voids);
    // A limit of 0 has to survive as a value: it is checked here as set, while the limits of the
    // plain line below are checked as empty.
    const FillOptions kept = parsed("--max-distance 12 --max-void=0 a.tif b.tif");
    EXPECT_EQ(kept.max_distance, 12);
    EXPECT_EQ(kept.max_void, 0);
    EXPECT_FALSE(defaults.max_distance);
    EXPECT_FALSE(defaults.max_void);
    // -j accepts 1 to 4096 and refuses 0, so 0 jobs can only mean that no number was given.
    EXPECT_EQ(defaults.jobs, 0u);
    EXPECT_FALSE(defaults.output_format);
    EXPECT_EQ(defaults.progress, ProgressMode::automatic);
}

// The lines go through run_fill and not the parser alone, so the exit status and the exact text on
// each stream are checked together.
TEST(FillOptions, CommandLinesAndTheirExitStatus)
{
    // Each err is the message without its closing hint, which the loop adds. A value is quoted
    // back with control bytes spelled out: the escape byte of \x1b[2J returns as four printable
    // characters, so it cannot act on a terminal. Outputs in a folder are named from the input's
    // file name alone, so a/x.asc and b/x.asc both become /tmp/x_karv.asc and are refused. The
    // rows with /tmp need that folder to exist.
    const struct {
        const char *line;
        int status;
        const char *err;
    } cases[] = {
        {"--bogus a.asc b.asc", 2, "karven-fill: unknown option '--bogus'"},
        {"a.asc", 2, "karven-fill: give an INPUT and an OUTPUT, or --output-dir DIR and INPUTs"},
        {"a.asc b.asc c.asc", 2, "karven-fill: more than one INPUT needs --output-dir DIR"},
        {"a.asc b.asc --pits", 2, "karven-fill: --pits needs a value"},
        {"--pits nan a.asc b.asc", 2, "karven-fill: --pits: 'nan' is not le0, min, voids or a finite decimal number"},
        {"--pixel-size 1e999 a.asc b.asc", 2, "karven-fill: --pixel-size: '1e999' is not a finite decimal number"},
        {"--max-distance -1 a.asc b.asc", 2,
         "karven-fill: --max-distance: '-1' is not a number of cells: a whole number from 0"},
        {"--max-void 2.5 a.asc b.asc", 2, "karven-fill: --max-void: '2.5' is not a number of voids: a whole number from 0"},
        {"--pixel-size 0 a.asc b.asc", 2,
         "karven-fill: --pixel-size: '0' is not a size: a cell is more than 0 metres wide"},
        {"--pixel-size=-1 a.asc b.asc", 2,
         "karven-fill: --pixel-size: '-1' is not a size: a cell is more than 0 metres wide"},
        {"--pits \x1b[2J a.asc b.asc", 2, "karven-fill: --pits: '\\x1b[2J' is not le0, min, voids or a finite decimal number"},
        {"--preview-z -1 a.asc b.asc", 2,
         "karven-fill: --preview-z: '-1' is not an exaggeration: a number more than 0"},
        {"--preview-z=0 a.asc b.asc", 2, "karven-fill: --preview-z: '0' is not an exaggeration: a number more than 0"},
        {"--corner 5 a.asc b.asc", 2, "karven-fill: --corner: '5' is not X,Y"},
        {"--corner 5,north a.asc b.asc", 2, "karven-fill: --corner: 'north' is not a finite decimal number"},
        {"-j 0 a.asc b.asc", 2, "karven-fill: -j: '0' is not a number of jobs from 1 to 4096"},
        {"--in-unit km a_m2.raw b.asc", 2, "karven-fill: --in-unit: 'km' is not a unit: m, dm, cm or mm"},
        {"-f a/b a.asc b.tif", 2, "karven-fill: -f: 'a/b' is not an output format: asc, raw16, raw32 or a GDAL driver"},
        {"--ot CInt16 a.asc b.tif", 2,
         "karven-fill: --ot: 'CInt16' is not an output type: Float32, Float64, Byte, Int16, UInt16, Int32 or UInt32"},
        {"--co COMPRESS a.asc b.tif", 2, "karven-fill: --co: 'COMPRESS' is not KEY=VALUE"},
        {"-b 0 a.tif b.tif", 2, "karven-fill: -b: '0' is not a band number from 1"},
        {"a_m2.raw b.asc", 2, "karven-fill: --in-unit is needed for the raw raster 'a_m2.raw'"},
        {"a.asc b.dem", 2,
         "karven-fill: OUTPUT 'b.dem' has no format in its name: name it .asc, _m2.raw, _m4.raw or .tif, or give -f"},
        {"-f raw16 a.asc b_m4.raw", 2, "karven-fill: OUTPUT 'b_m4.raw' is named for another format than -f gives"},
        {"--output-dir /nonexistent/karven a.asc", 2, "karven-fill: --output-dir '/nonexistent/karven' is not a folder"},
        {"--output-dir /tmp a/x.asc b/x.asc", 2, "karven-fill: two INPUTs would be written to '/tmp/x_karv.asc'"},
        {"--output-dir /tmp", 2, "karven-fill: --output-dir needs at least one INPUT"},
        {"-oo NUM_THREADS a.tif b.tif", 2, "karven-fill: -oo: 'NUM_THREADS' is not NAME=VALUE"},
        {"a.tif b.tif --config", 2, "karven-fill: --config needs KEY VALUE"},
        {"a.tif b.tif --config GDAL_CACHEMAX", 2, "karven-fill: --config GDAL_CACHEMAX needs a VALUE"},
        {"--src-nodata nan a.tif b.tif", 2, "karven-fill: --src-nodata: 'nan' is not a finite decimal number"},
        {"--dst-nodata none a.tif b.tif", 2, "karven-fill: --dst-nodata: 'none' is not a finite decimal number or nan"},
        {"--src-nodata -1 --in-unit cm a_m2.raw b.asc", 2,
         "karven-fill: --src-nodata: the raw raster 'a_m2.raw' has no nodata value: its integers are all elevations"},
        {"--suffix _v2 a.asc b.asc", 2,
         "karven-fill: --suffix names the outputs written into --output-dir DIR: give --output-dir"},
        {"--suffix a/b --output-dir /tmp a.asc", 2,
         "karven-fill: --suffix: 'a/b' names a folder: a suffix is part of a file's name"},
    };
    for (const auto &c : cases) {
        std::ostringstream out, err;
        // The last argument says whether err is a terminal. With false nothing is drawn in place,
        // so err holds the message alone.
        EXPECT_EQ(run_fill(words(c.line), out, err, false), c.status) << c.line;
        // The whole of err is compared, so a second message or a stray line fails the row as well.
        EXPECT_EQ(err.str(), std::string(c.err) + "; try 'karven-fill --help'\n") << c.line;
        // Standard output stays empty on a refusal, so a program reading it through a pipe does
        // not take an error for a result.
        EXPECT_EQ(out.str(), "") << c.line;
    }
}

// A build with GDAL knows its drivers; one without says what GDAL's formats need.
TEST(FillOptions, GdalFormatsAreGdalsToName)
{
    // Checks for exit status 2 on the way and hands back the text of err, so each caller has only
    // the message to compare.
    const auto refused = [](const std::string &line) {
        std::ostringstream out, err;
        EXPECT_EQ(run_fill(words(line), out, err, false), 2) << line;
        return err.str();
    };
    const std::string hint = "; try 'karven-fill --help'\n";
    // One build can take only one of the two branches, so both messages are covered only by
    // running the test in a build with GDAL and in one without.
    if (gdal::available()) {
        // tif is a file extension, while GDAL's driver for such files is called GTiff, so the name
        // has to be refused even though the output's own name would do.
        EXPECT_EQ(refused("-f tif a.asc b.tif"), "karven-fill: -f: GDAL has no driver 'tif' that writes rasters" + hint);
        return;
    }
    const std::string needs = "GeoTIFF and the other GDAL formats need a karven-fill built with GDAL";
    EXPECT_EQ(refused("a.tif b.asc"),
              "karven-fill: INPUT 'a.tif' is not NAME.asc, NAME_m2.raw or NAME_m4.raw, and " + needs + hint);
    EXPECT_EQ(refused("a.asc b.tif"), "karven-fill: OUTPUT 'b.tif': " + needs + hint);
}

// A tile's share of the memory comes from its header or descriptor, read with the rest of the file
// (a FIFO can be read only once), and is claimed before its grid is made.
TEST(FillBatchMemory, EachTileClaimsWhatItsHeaderSaysBeforeItsGridIsMade)
{
    testing::TempFolder folder;
    // 200 rows of 300 ones, matching the header below. Rows and columns differ in number here and
    // in the raw raster, so a claim that swapped them would show.
    std::string body;
    for (int k = 0; k < 200 * 300; k++)
        body += "1 ";
    folder.write("big.asc", "ncols 300\nnrows 200\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n" + body);
    folder.write("r_m4.raw", std::string(400 * 50 * 4, '\0'));
    // The job names only r_m4.raw. Its size, 400 rows and 50 columns, comes from this descriptor,
    // found by the shared name.
    folder.write("r_m4.txt", "400\n50\n4\n0\n0\n1\n");
    RepairJob ascii;
    ascii.input = (folder.path() / "big.asc").string();
    ascii.output = (folder.path() / "out_m4.raw").string();
    ascii.output_format = DemFormat::raw32;
    RepairJob raw = ascii;
    raw.input = (folder.path() / "r_m4.raw").string();
    raw.input_format = DemFormat::raw32;
    RepairJob missing = ascii;
    missing.input = (folder.path() / "none.asc").string();
    std::vector<std::pair<int, int>> claimed;
    // Notes the size asked for and then refuses each claim. The throw comes before there is a
    // grid, so no repair in this test gets as far as writing, and repair_raster turns the
    // exception into a report that starts with the input's path.
    const MemoryClaim refuse = [&](const RepairJob &, int rows, int cols) -> std::shared_ptr<void> {
        claimed.emplace_back(rows, cols);
        throw AllocationError("not enough memory for a grid of " + std::to_string(rows) + " rows and " +
                              std::to_string(cols) + " columns");
    };
    EXPECT_EQ(repair_raster(ascii, {}, refuse).error,
              ascii.input + ": not enough memory for a grid of 200 rows and 300 columns");
    EXPECT_EQ(repair_raster(raw, {}, refuse).error,
              raw.input + ": not enough memory for a grid of 400 rows and 50 columns");
    // A file that is not there fails before its size is known, so it makes no claim: the list
    // checked next holds the two other tiles only.
    EXPECT_EQ(repair_raster(missing, {}, refuse).status, RepairStatus::failed);
    EXPECT_EQ(claimed, (std::vector<std::pair<int, int>>{{200, 300}, {400, 50}}));
    if (gdal::available()) {
        // A mosaic of a few bytes that would be a grid of 28.8 GB.
        folder.write("huge.vrt", "<VRTDataset rasterXSize=\"60000\" rasterYSize=\"60000\">"
                                 "<VRTRasterBand dataType=\"Float32\" band=\"1\"/></VRTDataset>");
        // 60000 by 60000 is 3.6 billion cells, which at 8 bytes each is the 28.8 GB. Since the
        // claim is refused first, the test itself needs none of that memory.
        RepairJob vrt = ascii;
        vrt.input = (folder.path() / "huge.vrt").string();
        vrt.input_format = DemFormat::gdal;
        EXPECT_EQ(repair_raster(vrt, {}, refuse).error,
                  vrt.input + ": not enough memory for a grid of 60000 rows and 60000 columns");
        EXPECT_EQ(claimed.back(), std::make_pair(60000, 60000));
        // The mosaics are removed once used, because the last check lists everything left in the
        // folder.
        std::filesystem::remove(folder.path() / "huge.vrt");
        // One row of two billion cells, which no filling takes: refused before it is read.
        folder.write("thin.vrt", "<VRTDataset rasterXSize=\"2147483647\" rasterYSize=\"1\">"
                                 "<VRTRasterBand dataType=\"Float32\" band=\"1\"/></VRTDataset>");
        vrt.input = (folder.path() / "thin.vrt").string();
        EXPECT_EQ(repair_raster(vrt, {}, refuse).error,
                  vrt.input + ": the DEM has 1 lines and 2147483647 columns; pits can be filled only in a DEM of at "
                              "least 2 lines and 2 columns");
        // The last claim is still the one of the mosaic before, which shows that the single row
        // was refused on its shape without claiming memory.
        EXPECT_EQ(claimed.back(), std::make_pair(60000, 60000));
        std::filesystem::remove(folder.path() / "thin.vrt");
    }
    // Only the test's own inputs remain: a refused claim leaves neither an output nor a
    // half-written temporary file behind.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"big.asc", "r_m4.raw", "r_m4.txt"}));
}

// A raster that GDAL reads and writes, whose grid the budget cannot hold, is repaired a window at
// a time into the same bytes; one of karven's own formats still ends with the grid's size.
TEST(FillBatchMemory, ARasterTooLargeForTheBudgetIsRepairedAWindowAtATime)
{
    if (!gdal::available())
        GTEST_SKIP() << "built without GDAL";
    testing::TempFolder folder;
    Grid<double> cells(300, 260);
    // Three kinds of void: scattered cells, a block over rows 101 to 139 and columns 31 to 199,
    // and the first three columns at the edge. The block is wider than the 64-cell windows used
    // further down, so a fill has to agree across windows. Heights are 100 plus up to 299/64,
    // multiples of 1/64 that Float32 holds exactly, so storing them loses nothing.
    for (int i = 0; i < cells.rows(); i++)
        for (int j = 0; j < cells.cols(); j++)
            cells[i][j] = (i * 7 + j * 13) % 23 == 0 || (i > 100 && i < 140 && j > 30 && j < 200) || j < 3
                              ? -9999.0
                              : 100.0 + ((i * 37 + j * 11) % 300) / 64.0;
    gdal::GdalOutput dem;
    dem.path = (folder.path() / "dem.tif").string();
    dem.driver = "GTiff";
    dem.type = "Float32";
    dem.nodata = -9999.0;
    dem.placement = {500000.0, 4000000.0, 1.0, std::nullopt};
    gdal::write_raster(cells, dem);
    RepairJob job;
    job.input = dem.path;
    job.input_format = DemFormat::gdal;
    job.output_format = DemFormat::gdal;
    job.output_driver = "GTiff";
    job.output = (folder.path() / "whole.tif").string();
    // With no claim passed there is no budget to refuse the grid. This output is the reference
    // that the windowed repairs are compared with.
    ASSERT_EQ(repair_raster(job, {}, {}).status, RepairStatus::written);

    BatchSettings settings;
    // 524288 bytes, while 300 by 260 cells of 8 bytes take 624000 and the 300 by 300 ASCII grid
    // takes 720000.
    settings.memory = 1 << 19; // less than either grid
    RepairJob streamed = job;
    streamed.output = (folder.path() / "streamed.tif").string();
    RepairJob ascii = job;
    ascii.input = (folder.path() / "dem.asc").string();
    ascii.input_format = DemFormat::ascii;
    ascii.output = (folder.path() / "o.tif").string();
    std::string body;
    for (int k = 0; k < 300 * 300; k++)
        body += "1 ";
    folder.write("dem.asc", "ncols 300\nnrows 300\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n" + body);
    // Reports come back in the order of the jobs, so 0 is the GDAL raster and 1 the ASCII one,
    // whichever ends first.
    const std::vector<RepairReport> reports = run_batch({streamed, ascii}, settings);
    EXPECT_EQ(reports[0].status, RepairStatus::written) << reports[0].error;
    // The files are compared inside EXPECT_TRUE so that a mismatch does not print two binary
    // rasters.
    EXPECT_TRUE(folder.read("streamed.tif") == folder.read("whole.tif"));
    EXPECT_EQ(reports[1].error, ascii.input + ": not enough memory for a grid of 300 rows and 300 columns");

    // Two such rasters in one batch: the windows of each take all the memory, so they run one
    // after the other.
    std::mutex lock;
    std::vector<std::pair<double, double>> held; // from the claim to the end of each repair
    // A steady clock does not step backwards, so times taken on different threads can be set
    // against each other.
    const auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    BatchSettings two = settings;
    two.parallel = 2;
    // The real repair runs inside this wrapper, which only adds the times. It uses the claim that
    // the batch hands over, so the budget works as it does without the wrapper.
    two.repair = [&](const RepairJob &j, const RepairProgress &p, const MemoryClaim &claim) {
        double from = 0.0;
        const MemoryClaim timed = [&](const RepairJob &job2, int rows, int cols) -> std::shared_ptr<void> {
            try {
                return claim(job2, rows, cols);
            } catch (const GridTooLarge &) {
                // The claim of the whole grid is bound to fail here, and this is the moment from
                // which the repair goes on in windows. The exception is passed on because
                // repair_raster needs it to turn to windows.
                from = now();
                throw;
            }
        };
        RepairReport r = repair_raster(j, p, timed);
        // Both repairs may end at about the same time on different threads, and they add to the
        // same vector.
        const std::lock_guard<std::mutex> guard(lock);
        held.emplace_back(from, now());
        return r;
    };
    RepairJob second = streamed;
    second.output = (folder.path() / "second.tif").string();
    // The first run already wrote this file. It is removed so that the second batch starts with no
    // output in place.
    std::filesystem::remove(streamed.output);
    for (const RepairReport &r : run_batch({streamed, second}, two))
        EXPECT_EQ(r.status, RepairStatus::written) << r.error;
    ASSERT_EQ(held.size(), 2u);
    // Sorted by start, so the checks do not depend on which of the two jobs went first.
    std::sort(held.begin(), held.end());
    // from stays 0.0 in a repair whose claim never threw GridTooLarge. As the smallest start comes
    // first after sorting, this one check covers both repairs.
    EXPECT_GT(held[0].first, 0.0);
    // The later repair may turn to its windows only after the earlier one has ended.
    EXPECT_LE(held[0].second, held[1].first);
    EXPECT_TRUE(folder.read("second.tif") == folder.read("whole.tif"));

    // Asked for, in windows of 64 cells a side: 25 windows on every core, with their picture.
    job.preview = true;
    job.output = (folder.path() / "whole_drawn.tif").string();
    ASSERT_EQ(repair_raster(job, {}, {}).status, RepairStatus::written);
    RepairJob windows = job;
    // 300 / 64 and 260 / 64 both round up to 5, hence 5 by 5 windows. No claim is passed, so it is
    // the size asked for, not a lack of memory, that brings the windows about.
    windows.window_size = 64;
    windows.output = (folder.path() / "windows.tif").string();
    EXPECT_EQ(repair_raster(windows, {}, {}).status, RepairStatus::written);
    EXPECT_TRUE(folder.read("windows.tif") == folder.read("whole_drawn.tif"));
    // The picture lies beside the raster under the same name with .png, and it too must not show
    // where the windows met.
    EXPECT_TRUE(folder.read("windows.png") == folder.read("whole_drawn.png"));
}

// The tiles run together as far as the budget takes them: three that fit run at once; three of
// which no two fit together run one after the other.
TEST(FillBatchMemory, TilesThatWouldNotFitTogetherRunOneAfterTheOther)
{
    // The size comes from the same estimate the budget uses, so the test keeps its meaning if the
    // bytes per cell change.
    const std::uint64_t tile = bytes_needed(RepairJob{}, 1000, 1000);
    for (const bool fit : {true, false}) {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0, most = 0;
        BatchSettings settings;
        settings.parallel = 3;
        // One and a half tiles: one fits with room to spare, two do not. The product is taken
        // before the division, so no half is lost early.
        settings.memory = fit ? 3 * tile : tile * 3 / 2;
        settings.repair = [&](const RepairJob &job, const RepairProgress &, const MemoryClaim &claim) {
            // Claimed before the lock is taken, since a claim may wait for another tile's memory
            // and that tile needs the lock to finish. Declared before the guard, it is also
            // released after it, so memory is not given back under the lock.
            const std::shared_ptr<void> held = claim(job, 1000, 1000);
            std::unique_lock<std::mutex> guard(lock);
            most = std::max(most, ++running);
            changed.notify_all();
            // Each waits to meet the others: as long as it takes when they fit, a while when not.
            changed.wait_for(guard, fit ? std::chrono::seconds(60) : std::chrono::milliseconds(200),
                             [&] { return running == 3; });
            running--;
            RepairReport report;
            report.status = RepairStatus::written;
            return report;
        };
        for (const RepairReport &r : run_batch(std::vector<RepairJob>(3), settings))
            EXPECT_EQ(r.status, RepairStatus::written) << r.error;
        // An exact count checks both directions: fewer than 3 would mean tiles held back without
        // need, and more than 1 a budget overrun.
        EXPECT_EQ(most, fit ? 3 : 1) << (fit ? "fit" : "would not fit");
    }
}

// A failure of any kind in one tile is that tile's report; the others are repaired.
TEST(FillBatch, AnyFailureOfATileIsItsReportAndTheOthersGoOn)
{
    testing::TempFolder folder;
    const std::string grid = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                             "5 5 5\n5 -1 5\n5 5 5\n";
    std::vector<RepairJob> jobs(2);
    for (int k = 0; k < 2; k++) {
        folder.write("t" + std::to_string(k) + ".asc", grid);
        jobs[k].input = (folder.path() / ("t" + std::to_string(k) + ".asc")).string();
        jobs[k].output = (folder.path() / ("o" + std::to_string(k) + ".asc")).string();
    }
    // One round throws a standard exception, whose text belongs in the report. The other throws a
    // plain int, which a handler for std::exception would not catch and which has no text to add.
    for (const bool standard : {true, false}) {
        BatchSettings settings;
        settings.parallel = 1;
        bool thrown = false;
        // Progress is heard only while one tile runs at once: it fails the first tile's reading.
        settings.progress = [&](const ProgressStep &) {
            // exchange returns the old value and sets the flag, so only the first step heard
            // throws. With one job at a time, that step belongs to the first tile.
            if (!std::exchange(thrown, true)) {
                if (standard)
                    throw std::logic_error("a fault of the program's own");
                throw 42;
            }
        };
        const std::vector<RepairReport> reports = run_batch(jobs, settings);
        ASSERT_EQ(reports.size(), 2u);
        // A second try would succeed, as the throw happens once. The failed status therefore also
        // shows that an internal error is not retried.
        EXPECT_EQ(reports[0].status, RepairStatus::failed);
        EXPECT_EQ(reports[0].error, jobs[0].input + ": an internal error stopped the repair" +
                                        (standard ? ": a fault of the program's own" : ""));
        EXPECT_EQ(reports[1].status, RepairStatus::written) << reports[1].error;
        EXPECT_EQ(folder.read("o1.asc").substr(0, 6), "ncols ");
        // The failed tile leaves no output under its final name.
        EXPECT_FALSE(folder.exists("o0.asc"));
        // Removed so that the second round has to write it again and cannot pass on the file of
        // the first.
        std::filesystem::remove(folder.path() / "o1.asc");
    }
}

// Memory that ran out while other tiles held theirs is tried for again once they are done, with
// the tile alone: a tile that fails whenever another runs beside it is still repaired.
TEST(FillBatch, ATileOutOfMemoryBesideOthersIsTriedAgainAlone)
{
    std::mutex lock;
    std::condition_variable changed;
    int running = 0, most_in_retries = 0, attempts = 0;
    bool all_met = false;
    BatchSettings settings;
    settings.parallel = 4;
    settings.memory = std::uint64_t{1} << 40;
    settings.repair = [&](const RepairJob &job, const RepairProgress &, const MemoryClaim &claim) {
        const std::shared_ptr<void> held = claim(job, 10, 10);
        std::unique_lock<std::mutex> guard(lock);
        // The four tiles start together, so attempts 1 to 4 are first tries and a fifth or later
        // one is a retry. The count is read and raised under the lock.
        const bool retry = ++attempts > 4;
        running++;
        // Once set, this stays set: a tile that wakes after another has already left still knows
        // that all four met.
        all_met = all_met || running == 4;
        changed.notify_all();
        // A first attempt waits, a while at most, to meet the others.
        changed.wait_for(guard, std::chrono::seconds(2), [&] { return retry || all_met; });
        // A first try fails if the four met, a retry if anything ran beside it. So a batch that
        // retried two tiles at once would end with failed reports.
        const bool beside_others = retry ? running > 1 : all_met;
        if (retry)
            most_in_retries = std::max(most_in_retries, running);
        running--;
        RepairReport report;
        report.status = beside_others ? RepairStatus::failed : RepairStatus::written;
        // This flag is what asks for another attempt; a failed status without it stands as the
        // tile's final report.
        report.out_of_memory = beside_others;
        report.error = beside_others ? job.input + ": not enough memory" : "";
        return report;
    };
    const std::vector<RepairReport> reports = run_batch(std::vector<RepairJob>(4), settings);
    for (const RepairReport &r : reports)
        EXPECT_EQ(r.status, RepairStatus::written) << r.error;
    // Four first tries that all fail and four retries. If the tiles did not meet within the two
    // seconds, the first tries would succeed and the count would fall short.
    EXPECT_EQ(attempts, 8);
    EXPECT_EQ(most_in_retries, 1);
}

// A batch on a terminal counts its inputs done on a line in place, which each input's line and
// the end of the run clear first: no line runs into another.
TEST(FillRun, BatchOnATerminalCountsItsInputsInPlace)
{
    testing::TempFolder folder;
    // One job at a time makes the inputs finish in the order given, which the counts and the order
    // of lines below rely on. The four words here also put the first input at args[4].
    std::vector<std::string> args = {"-j", "1", "--output-dir", folder.path().string()};
    for (const char *name : {"a", "b", "c"}) {
        folder.write(std::string(name) + ".asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                                  "nodata_value -9999\n-9999 10 12.5\n11 10 10\n");
        args.push_back(folder.base() + name + ".asc");
    }
    // The outputs go into the folder of the inputs, and the suffix keeps them apart: a.asc is
    // written as a_r.asc.
    args.push_back("--suffix=_r");
    std::ostringstream out, err;
    // The true stands for a terminal, which turns on the count in place; all of it goes to err.
    ASSERT_EQ(run_fill(args, out, err, true), 0) << err.str();
    std::string text = err.str();
    // Each search starts where the last count was found, so the counts have to appear in rising
    // order and not merely somewhere in the text.
    std::size_t at = 0;
    for (const char *count : {"\rkarven-fill: 1 of 3 inputs\x1b[K", "\rkarven-fill: 2 of 3 inputs\x1b[K",
                              "\rkarven-fill: 3 of 3 inputs\x1b[K"}) {
        at = text.find(count, at);
        ASSERT_NE(at, std::string::npos) << count << " in " << text;
    }
    // The run ends by clearing the count, so the shell's prompt does not land behind it.
    EXPECT_TRUE(text.ends_with("\r\x1b[K")) << text;
    // Without what was shown in place, the lines of the inputs alone, each whole.
    std::string lines;
    for (std::size_t k = 0; k < text.size();) {
        if (text[k] == '\r') {
            k = text.find("\x1b[K", k) + 3;
            continue;
        }
        lines += text[k++];
    }
    const std::vector<std::string> told = testing::lines_of(lines);
    ASSERT_EQ(told.size(), 3u) << lines;
    // Only the start of each line is compared, up to the number of cells filled: the single -9999
    // in the first corner of each grid.
    for (std::size_t k = 0; k < told.size(); k++)
        EXPECT_TRUE(told[k].starts_with("karven-fill: " + args[4 + k] + " -> " + folder.base() +
                                        std::string(1, static_cast<char>('a' + k)) + "_r.asc: written, 1 pass, 1 "
                                                                                       "cells filled"))
            << told[k];
}

// --help lists every option the parser knows under every name, and no other.
TEST(FillOptions, HelpNamesEveryOptionAndExitStatus)
{
    std::ostringstream out, err;
    EXPECT_EQ(run_fill({"--help"}, out, err, false), 0);
    // Gathered from the parser's own tables, so an option added there without a line in the help
    // fails this test, and so does a help line for an option that is gone.
    std::set<std::string> known;
    for (const auto &[name, set] : valued_options())
        known.insert(name);
    for (const auto &[name, set] : flag_options())
        known.insert(name);
    known.insert("--config"); // KEY VALUE: the one option of two values
    EXPECT_EQ(testing::names_in_help(out.str()), known);
    for (const char *status : {"Exit status:", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
        EXPECT_NE(out.str().find(status), std::string::npos) << status;
    std::ostringstream version;
    EXPECT_EQ(run_fill({"--version"}, version, err, false), 0);
    EXPECT_EQ(version.str(), "karven-fill 1.0\n");
    // err is shared by both runs, so this shows that neither --help nor --version wrote to it.
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace karven::fill
