// The picture of the bundled sample's repair that the README shows is what karven-fill --preview
// draws for it, byte for byte: tools/make_preview.sh makes it anew and finds it the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gdal_raster.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven_fill;
using testing::TempFolder;

std::string bytes_of(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(SamplePreview, CommittedPictureIsWhatKarvenFillDraws)
{
    if (!gdal::available())
        GTEST_SKIP() << "karven-fill is built without GDAL: it draws no picture";
    const std::filesystem::path sample = KARVEN_SAMPLE;
    const std::filesystem::path committed = sample.parent_path() / "alexandria_dtm_demo_preview.png";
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
