// The command line of karven-fill, in-process: what each one is taken for, and the message and
// exit status of each that is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "batch.h"
#include "fill_options.h"
#include "gdal_raster.h"
#include "session.h"
#include "fill_run.h"

namespace karven::fill {
namespace {

using testing::words;

FillOptions parsed(const std::string &line)
{
    const ParsedCommandLine p = parse_command_line(words(line));
    EXPECT_TRUE(p.options) << line << ": " << p.error;
    return p.options.value_or(FillOptions{});
}

TEST(FillOptions, EveryOptionInEachOfItsSpellings)
{
    const FillOptions a = parsed("--pits=min -f raw16 --in-unit cm --out-unit=mm --pixel-size 0.5 --corner 1,-2.5 "
                                 "--overwrite -j4 --report r.jsonl -q in_m2.raw out_m2.raw");
    EXPECT_EQ(a.pits, PitRule::lowest);
    EXPECT_EQ(a.output_format, DemFormat::raw16);
    EXPECT_EQ(a.in_unit, 2);
    EXPECT_EQ(a.out_unit, 3);
    EXPECT_EQ(a.pixel_size, 0.5);
    ASSERT_TRUE(a.corner);
    EXPECT_EQ(a.corner->x, 1.0);
    EXPECT_EQ(a.corner->y, -2.5);
    EXPECT_TRUE(a.overwrite);
    EXPECT_EQ(a.jobs, 4u);
    EXPECT_EQ(a.report, "r.jsonl");
    EXPECT_EQ(a.progress, ProgressMode::quiet);
    EXPECT_EQ(a.inputs, std::vector<std::string>{"in_m2.raw"});
    EXPECT_EQ(a.output, "out_m2.raw");

    const FillOptions b = parsed("--output-dir out --pits -0.5 --of asc --jobs 2 --progress a.asc b.asc -- -c.asc");
    EXPECT_EQ(b.pits, PitRule::level);
    EXPECT_EQ(b.pit_level, -0.5);
    EXPECT_EQ(b.output_dir, "out");
    EXPECT_EQ(b.inputs, (std::vector<std::string>{"a.asc", "b.asc", "-c.asc"}));
    EXPECT_FALSE(b.output);
    EXPECT_EQ(b.progress, ProgressMode::shown);

    const FillOptions defaults = parsed("a.asc b.asc");
    EXPECT_EQ(defaults.pits, PitRule::at_or_below_zero);
    EXPECT_EQ(defaults.jobs, 0u);
    EXPECT_FALSE(defaults.output_format);
    EXPECT_EQ(defaults.progress, ProgressMode::automatic);
}

TEST(FillOptions, CommandLinesAndTheirExitStatus)
{
    const struct {
        const char *line;
        int status;
        const char *err;
    } cases[] = {
        {"--bogus a.asc b.asc", 2, "karven-fill: unknown option '--bogus'"},
        {"a.asc", 2, "karven-fill: give an INPUT and an OUTPUT, or --output-dir DIR and INPUTs"},
        {"a.asc b.asc c.asc", 2, "karven-fill: more than one INPUT needs --output-dir DIR"},
        {"a.asc b.asc --pits", 2, "karven-fill: --pits needs a value"},
        {"--pits nan a.asc b.asc", 2, "karven-fill: --pits: 'nan' is not le0, min or a finite decimal number"},
        {"--pixel-size 1e999 a.asc b.asc", 2, "karven-fill: --pixel-size: '1e999' is not a finite decimal number"},
        {"--corner 5 a.asc b.asc", 2, "karven-fill: --corner: '5' is not X,Y"},
        {"--corner 5,north a.asc b.asc", 2, "karven-fill: --corner: 'north' is not a finite decimal number"},
        {"-j 0 a.asc b.asc", 2, "karven-fill: -j: '0' is not a number of jobs from 1 to 4096"},
        {"--in-unit km a_m2.raw b.asc", 2, "karven-fill: --in-unit: 'km' is not a unit: m, dm, cm or mm"},
        {"-f a/b a.asc b.tif", 2, "karven-fill: -f: 'a/b' is not an output format: asc, raw16, raw32 or a GDAL driver"},
        {"--ot Byte a.asc b.tif", 2,
         "karven-fill: --ot: 'Byte' is not an output type: Float32, Float64, Int16, UInt16 or Int32"},
        {"--co COMPRESS a.asc b.tif", 2, "karven-fill: --co: 'COMPRESS' is not KEY=VALUE"},
        {"-b 0 a.tif b.tif", 2, "karven-fill: -b: '0' is not a band number from 1"},
        {"a_m2.raw b.asc", 2, "karven-fill: --in-unit is needed for the raw raster 'a_m2.raw'"},
        {"a.asc b.dem", 2,
         "karven-fill: OUTPUT 'b.dem' has no format in its name: name it .asc, _m2.raw, _m4.raw or .tif, or give -f"},
        {"-f raw16 a.asc b_m4.raw", 2, "karven-fill: OUTPUT 'b_m4.raw' is named for another format than -f gives"},
        {"--output-dir /nonexistent/karven a.asc", 2, "karven-fill: --output-dir '/nonexistent/karven' is not a folder"},
        {"--output-dir /tmp a/x.asc b/x.asc", 2, "karven-fill: two INPUTs would be written to '/tmp/x_karv.asc'"},
        {"--output-dir /tmp", 2, "karven-fill: --output-dir needs at least one INPUT"},
    };
    for (const auto &c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(run_fill(words(c.line), out, err, false), c.status) << c.line;
        EXPECT_EQ(err.str(), std::string(c.err) + "; try 'karven-fill --help'\n") << c.line;
        EXPECT_EQ(out.str(), "") << c.line;
    }
}

// A build with GDAL knows its drivers; one without says what GDAL's formats need.
TEST(FillOptions, GdalFormatsAreGdalsToName)
{
    const auto refused = [](const std::string &line) {
        std::ostringstream out, err;
        EXPECT_EQ(run_fill(words(line), out, err, false), 2) << line;
        return err.str();
    };
    const std::string hint = "; try 'karven-fill --help'\n";
    if (gdal::available()) {
        EXPECT_EQ(refused("-f tif a.asc b.tif"), "karven-fill: -f: GDAL has no driver 'tif' that writes rasters" + hint);
        return;
    }
    const std::string needs = "GeoTIFF and the other GDAL formats need a karven-fill built with GDAL";
    EXPECT_EQ(refused("a.tif b.asc"),
              "karven-fill: INPUT 'a.tif' is not NAME.asc, NAME_m2.raw or NAME_m4.raw, and " + needs + hint);
    EXPECT_EQ(refused("a.asc b.tif"), "karven-fill: OUTPUT 'b.tif': " + needs + hint);
}

// A writer for the FIFO `path` when a reader waits at it, else -1: the reader, released, then reads
// until the writer is closed.
int writer_for(const std::filesystem::path &path) { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK); }

// The first of `fifos` at which a reader waits, up to a minute, with its writer.
std::optional<std::pair<std::size_t, int>> first_read(const std::vector<std::filesystem::path> &fifos)
{
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        for (std::size_t k = 0; k < fifos.size(); k++)
            if (const int fd = writer_for(fifos[k]); fd >= 0)
                return std::make_pair(k, fd);
    return std::nullopt;
}

// Two tiles, an ASCII grid and a raw raster, whose headers say they need `cells` each, and whose
// projection files are FIFOs: a tile that runs waits at its FIFO, holding its share of the memory,
// until the test lets it go on (to fail, as its data is short).
struct WaitingTiles {
    testing::TempFolder folder;
    std::vector<TileJob> jobs;
    std::vector<std::filesystem::path> fifos;

    explicit WaitingTiles(std::int64_t cells)
    {
        const std::int64_t cols = std::max<std::int64_t>(2, cells / 1000);
        folder.write("a.asc", "ncols " + std::to_string(cols) + "\nnrows 1000\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                              "nodata_value -9999\n1 2 3");
        folder.write("r_m4.raw", "");
        folder.write("r_m4.txt", "1000\n" + std::to_string(cols) + "\n4\n0\n0\n1\n");
        for (const char *name : {"a", "r_m4"}) {
            fifos.push_back(folder.path() / (std::string(name) + ".prj"));
            ::mkfifo(fifos.back().c_str(), 0600);
            TileJob job;
            job.input = (folder.path() / (std::string(name) + (name[0] == 'a' ? ".asc" : ".raw"))).string();
            job.input_format = name[0] == 'a' ? DemFormat::ascii : DemFormat::raw32;
            job.output = (folder.path() / (std::string(name) + "_out.asc")).string();
            jobs.push_back(job);
        }
    }
};

// Whether, while the first tile that runs holds its share, the other one starts as well; both
// tiles are let go on in the end.
bool other_runs_alongside(const WaitingTiles &tiles, std::chrono::milliseconds wait)
{
    BatchSettings settings;
    settings.parallel = 2;
    auto batch = std::async(std::launch::async, [&] { return run_batch(tiles.jobs, settings); });
    const auto first = first_read(tiles.fifos);
    EXPECT_TRUE(first);
    bool alongside = false;
    if (first) {
        const std::filesystem::path &other = tiles.fifos[1 - first->first];
        for (const auto until = std::chrono::steady_clock::now() + wait;
             !alongside && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            if (const int fd = writer_for(other); fd >= 0) {
                alongside = true;
                ::close(fd);
            }
        ::close(first->second);
    }
    // Whatever waits is let go on.
    while (batch.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        for (const auto &fifo : tiles.fifos)
            if (const int fd = writer_for(fifo); fd >= 0)
                ::close(fd);
    for (const TileReport &r : batch.get())
        EXPECT_EQ(r.status, TileStatus::failed) << r.error;
    return alongside;
}

// The tiles run together as far as the memory there is takes them: two that fit run at once; two
// that would not fit together run one after the other, each alone.
TEST(FillBatchMemory, TilesThatWouldNotFitTogetherRunOneAfterTheOther)
{
    EXPECT_TRUE(other_runs_alongside(WaitingTiles(4), std::chrono::minutes(1)));
    // Each needs nearly all that the batch may take (four fifths of what is available), at more
    // than 8 bytes a cell, but no more: each runs.
    const auto cells = static_cast<std::int64_t>(memory_available() / 10 * 8 / 10);
    EXPECT_FALSE(other_runs_alongside(WaitingTiles(cells), std::chrono::milliseconds(300)));

    TileJob missing;
    missing.input = "/nonexistent/none.asc";
    EXPECT_EQ(bytes_needed(missing), 0u); // a header that cannot be read takes no share: the tile fails at once
}

// The names that begin the lines of --help's option list: "  -f, --of FORMAT ..." names -f and --of.
std::set<std::string> names_in_help(const std::string &help)
{
    std::set<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  -"))
            continue;
        std::istringstream tokens(line);
        for (std::string token; tokens >> token;) {
            const bool more = token.ends_with(',');
            names.insert(more ? token.substr(0, token.size() - 1) : token);
            if (!more)
                break;
        }
    }
    return names;
}

// --help lists every option the parser knows under every name, and no other.
TEST(FillOptions, HelpNamesEveryOptionAndExitStatus)
{
    std::ostringstream out, err;
    EXPECT_EQ(run_fill({"--help"}, out, err, false), 0);
    std::set<std::string> known;
    for (const auto &[name, set] : valued_options())
        known.insert(name);
    for (const auto &[name, set] : flag_options())
        known.insert(name);
    EXPECT_EQ(names_in_help(out.str()), known);
    for (const char *status : {"Exit status:", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
        EXPECT_NE(out.str().find(status), std::string::npos) << status;
    std::ostringstream version;
    EXPECT_EQ(run_fill({"--version"}, version, err, false), 0);
    EXPECT_EQ(version.str(), "karven-fill 1.0\n");
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace karven::fill
