#include "gdal_shared.h"

#include <cpl_conv.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "errors.h"
#include "temporary_files.h"

namespace karven::gdal {

void register_drivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        // The grid is read and written a band of rows at a time: GDAL's block cache needs to hold
        // little more than the blocks of those rows, not a share of the machine's memory.
        if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr)
            GDALSetCacheMax64(std::int64_t{64} << 20);
    });
}

CoordinateSystem::CoordinateSystem(const std::string &text)
    : srs_(OSRNewSpatialReference(nullptr)), read_(OSRSetFromUserInput(srs_, text.c_str()) == OGRERR_NONE)
{
}

CoordinateSystem::~CoordinateSystem() { OSRDestroySpatialReference(srs_); }

std::optional<std::string> CoordinateSystem::wkt(bool esri)
{
    if (!read_ || (esri && OSRMorphToESRI(srs_) != OGRERR_NONE))
        return std::nullopt;
    char *text = nullptr;
    std::optional<std::string> out;
    if (OSRExportToWkt(srs_, &text) == OGRERR_NONE && text != nullptr)
        out = text;
    CPLFree(text);
    return out;
}

ErrorCapture::ErrorCapture() { CPLPushErrorHandlerEx(&ErrorCapture::hear, this); }

ErrorCapture::~ErrorCapture() { CPLPopErrorHandler(); }

void CPL_STDCALL ErrorCapture::hear(CPLErr level, CPLErrorNum, const char *text)
{
    auto *self = static_cast<ErrorCapture *>(CPLGetErrorHandlerUserData());
    if (level < CE_Failure || self == nullptr)
        return;
    self->failed_ = true;
    if (self->message_.empty())
        self->message_ = text;
}

StagingFolder::StagingFolder(const std::string &target)
{
    const std::filesystem::path t(target);
    target_folder_ = t.parent_path().empty() ? "." : t.parent_path().string();
    user_prefix_ = target.substr(0, target.size() - t.filename().string().size());
    std::string pattern = target_folder_ + "/.karven-" + t.filename().string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw OutputError("cannot create " + target + ": " + std::strerror(errno));
    folder_ = pattern;
    register_temporary(folder_);
    path_ = folder_ + "/" + t.filename().string();
    register_temporary(path_);
}

StagingFolder::~StagingFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    unregister_temporary(path_);
    unregister_temporary(folder_);
}

std::string StagingFolder::as_named(std::string message) const
{
    const std::string ours = folder_ + "/";
    for (std::size_t at = message.find(ours); at != std::string::npos;
         at = message.find(ours, at + user_prefix_.size()))
        message.replace(at, ours.size(), user_prefix_);
    return message;
}

void StagingFolder::publish(const std::string &target)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder_))
        files.push_back(entry.path());
    std::stable_partition(files.begin(), files.end(), [&](const auto &f) { return f.string() != path_; });
    for (const auto &file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw OutputError("cannot write " + target + ": " + std::strerror(error));
        }
        ::close(fd);
    }
    for (const auto &file : files) {
        // Named as the user named the output: "out.png", not "./out.png".
        const std::filesystem::path to = std::filesystem::path(target).parent_path() / file.filename();
        if (::rename(file.c_str(), to.c_str()) != 0)
            throw OutputError("cannot write " + to.string() + ": " + std::strerror(errno));
    }
    const int fd = ::open(target_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace karven::gdal
