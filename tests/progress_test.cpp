// The progress a repair tells: its steps as programs read them (--progress json), their pace, and
// the input each concerns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch.h"
#include "fill_options.h"
#include "json_report.h"
#include "progress.h"
#include "session.h"

namespace karven::fill {
namespace {

using testing::words;

TEST(ProgressOption, JsonIsTheWordAfterProgress)
{
    const struct {
        const char *line;
        ProgressMode mode;
        bool json;
        std::vector<std::string> inputs;
    } cases[] = {
        {"--progress json a.asc b.asc", ProgressMode::shown, true, {"a.asc"}},
        {"--progress=json a.asc b.asc", ProgressMode::shown, true, {"a.asc"}},
        {"--progress a.asc b.asc", ProgressMode::shown, false, {"a.asc"}},
        {"--progress json -q a.asc b.asc", ProgressMode::quiet, false, {"a.asc"}},
        {"-q --progress json a.asc b.asc", ProgressMode::shown, true, {"a.asc"}},
        {"--progress json --progress a.asc b.asc", ProgressMode::shown, false, {"a.asc"}},
        {"--progress ./json b.asc", ProgressMode::shown, false, {"./json"}},
    };
    for (const auto &c : cases) {
        const ParsedCommandLine p = parse_command_line(words(c.line));
        ASSERT_TRUE(p.options) << c.line << ": " << p.error;
        EXPECT_EQ(p.options->progress, c.mode) << c.line;
        EXPECT_EQ(p.options->progress_json, c.json) << c.line;
        EXPECT_EQ(p.options->inputs, c.inputs) << c.line;
    }
}

TEST(ProgressJson, OneObjectALine)
{
    ProgressStep passes;
    passes.doing = "filling";
    passes.done = 3;
    passes.unit = "passes";
    passes.left = 120;
    passes.text = "filling: pass 3, 120 voids left";
    passes.input = "a \"b\"\n.asc";
    ProgressStep tiles = whole_step("joining the tiles");
    tiles.input = "mosaic";
    const struct {
        ProgressStep step;
        const char *line;
    } cases[] = {
        {lines_step("writing", 200, 1000), "{\"input\": \"\", \"step\": \"writing\", \"done\": 200, \"total\": 1000, "
                                           "\"unit\": \"lines\", \"text\": \"writing: line 200 of 1000\"}\n"},
        {lines_step("reading", 200, 0), "{\"input\": \"\", \"step\": \"reading\", \"done\": 200, \"total\": null, "
                                        "\"unit\": \"lines\", \"text\": \"reading: line 200\"}\n"},
        {passes, "{\"input\": \"a \\\"b\\\"\\n.asc\", \"step\": \"filling\", \"done\": 3, \"total\": null, "
                 "\"unit\": \"passes\", \"left\": 120, \"text\": \"filling: pass 3, 120 voids left\"}\n"},
        {tiles, "{\"input\": \"mosaic\", \"step\": \"joining the tiles\", \"done\": 0, \"total\": null, "
                "\"unit\": \"\", \"text\": \"joining the tiles\"}\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_json(c.step), c.line);
}

// Every step is seen to begin and to end, however fast its parts come.
TEST(ProgressPace, EveryStepBeginsAndEnds)
{
    ProgressPace pace;
    EXPECT_TRUE(pace.due(lines_step("reading", 100, 300)));
    EXPECT_FALSE(pace.due(lines_step("reading", 200, 300)));
    EXPECT_TRUE(pace.due(lines_step("reading", 300, 300)));
    EXPECT_TRUE(pace.due(lines_step("writing", 100, 300)));
    ProgressStep other = lines_step("writing", 200, 300);
    other.input = "b.asc";
    EXPECT_TRUE(pace.due(other));
}

// A batch names the input of each step; the lines read are told of all the grid's lines.
TEST(ProgressOfABatch, EachStepNamesItsInputAndTheLinesInAll)
{
    testing::TempFolder folder;
    std::string grid = "ncols 2\nnrows 250\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    for (int row = 0; row < 250; row++)
        grid += row == 7 ? "5 -9999\n" : "5 6\n";
    std::vector<RepairJob> jobs(2);
    for (int k = 0; k < 2; k++) {
        folder.write("t" + std::to_string(k) + ".asc", grid);
        jobs[k].input = (folder.path() / ("t" + std::to_string(k) + ".asc")).string();
        jobs[k].output = (folder.path() / ("o" + std::to_string(k) + ".asc")).string();
    }
    BatchSettings settings;
    settings.parallel = 1;
    std::vector<ProgressStep> heard;
    settings.progress = [&](const ProgressStep &step) { heard.push_back(step); };
    for (const RepairReport &r : run_batch(jobs, settings))
        EXPECT_EQ(r.status, RepairStatus::written) << r.error;
    std::vector<std::string> told;
    for (const ProgressStep &step : heard)
        told.push_back(step.input + ": " + step.text);
    std::vector<std::string> expected;
    for (const RepairJob &job : jobs)
        for (const char *text : {"reading: line 100 of 250", "reading: line 200 of 250",
                                 "filling: pass 1, 0 voids left", "writing"})
            expected.push_back(job.input + ": " + text);
    EXPECT_EQ(told, expected);
}

} // namespace
} // namespace karven::fill
