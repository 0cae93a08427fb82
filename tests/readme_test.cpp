// What the README shows and says of the repository holds: its picture of the bundled sample's
// repair is what karven-fill --preview draws for it, byte for byte (tools/make_preview.sh makes it
// anew and finds it the same), and the packages it says the scripts install are setup's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdal_raster.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven_fill;
using testing::TempFolder;

const std::filesystem::path repository = std::filesystem::path(KARVEN_SAMPLE).parent_path().parent_path();

std::string bytes_of(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The words of `text` from just after `start` to the next `end`; none when `start` is not there.
std::vector<std::string> words_between(const std::string &text, const std::string &start, char end)
{
    const std::size_t from = text.find(start);
    if (from == std::string::npos)
        return {};
    const std::size_t first = from + start.size();
    std::istringstream words(text.substr(first, text.find(end, first) - first));
    std::vector<std::string> list;
    for (std::string word; words >> word;)
        list.push_back(word);
    return list;
}

TEST(Readme, PackagesAreThoseSetupInstalls)
{
    const std::vector<std::string> installed =
        words_between(bytes_of(repository / "tools/setup.sh"), "\npackages=(", ')');
    ASSERT_GT(installed.size(), 3u);
    EXPECT_EQ(words_between(bytes_of(repository / "README.md"), "they install `", '`'), installed);
}

TEST(Readme, PictureOfTheSampleIsWhatKarvenFillDraws)
{
    if (!gdal::available())
        GTEST_SKIP() << "karven-fill is built without GDAL: it draws no picture";
    const std::filesystem::path committed = repository / "data/alexandria_dtm_demo_preview.png";
    TempFolder folder;
    // The input's name is in the picture's text: the same as in the script's run.
    folder.write("data/alexandria_dtm_demo.asc", testing::sample_text());
    std::filesystem::create_directories(folder.path() / "preview");
    const ProgramRun r =
        run_karven_fill(folder, "-q --preview data/alexandria_dtm_demo.asc preview/alexandria_dtm_demo_preview.asc");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string drawn = folder.read("preview/alexandria_dtm_demo_preview.png");
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(drawn == bytes_of(committed)) << committed << " is not what karven-fill --preview draws: "
                                              << "bash tools/make_preview.sh makes it anew";
}

} // namespace
} // namespace karven
