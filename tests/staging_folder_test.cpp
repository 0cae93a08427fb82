// A GDAL output's folder of its own, with what the driver put beside the output, goes as a whole
// when a signal ends the run. What ends a process runs in a child of the test.
#include <gtest/gtest.h>

#include <gdal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "ending_signals.h"
#include "gdal_shared.h"
#include "session.h"

namespace karven {
namespace {

using testing::TempFolder;

TEST(StagingFolder, EndingSignalTakesItWithTheDriversSidecars)
{
    TempFolder folder;
    const pid_t child = ::fork();
    if (child == 0) {
        handle_ending_signals();
        gdal::register_drivers();
        // An ENVI output being written (its .hdr beside it from the start), and a GeoTIFF with
        // its world file, complete, not yet in place.
        double placement[6] = {500000, 1, 0, 4000003, 0, -1};
        const gdal::StagingFolder envi((folder.path() / "o.bin").string(), Replace::no);
        const gdal::Dataset open(GDALCreate(GDALGetDriverByName("ENVI"), envi.path().c_str(), 4, 3, 1, GDT_Float32, nullptr));
        GDALSetGeoTransform(open.get(), placement);
        GDALFlushCache(open.get());
        const gdal::StagingFolder tiff((folder.path() / "o.tif").string(), Replace::no);
        const char *options[] = {"TFW=YES", nullptr};
        const GDALDatasetH closed = GDALCreate(GDALGetDriverByName("GTiff"), tiff.path().c_str(), 4, 3, 1, GDT_Float32,
                                               const_cast<char **>(options));
        GDALSetGeoTransform(closed, placement);
        GDALClose(closed);
        const bool sidecars = std::filesystem::exists(std::filesystem::path(envi.path()).replace_extension(".hdr")) &&
                              std::filesystem::exists(std::filesystem::path(tiff.path()).replace_extension(".tfw"));
        if (open && sidecars)
            std::raise(SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

} // namespace
} // namespace karven
