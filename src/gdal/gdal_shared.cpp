#include "gdal_shared.h"

#include <cpl_conv.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "ending_signals.h"
#include "errors.h"
#include "gdal_process.h"
#include "gdal_threads.h"
#include "temporary_claim.h"
#include "temporary_files.h"

namespace karven::gdal {

namespace {

std::mutex unattributed_lock;
std::vector<std::string> unattributed;
std::atomic<std::uint64_t> refusals_on_gdal_threads{0};

// What GDAL says on a thread where no ErrorCapture listens: its own threads, which decode and
// encode blocks for a dataset of ours, and never the terminal directly. Debugging messages are
// GDAL's to print, when its CPL_DEBUG asks for them.
void CPL_STDCALL hear_unattributed(CPLErr level, CPLErrorNum number, const char *text)
{
    if (level == CE_Debug) {
        CPLDefaultErrorHandler(level, number, text);
        return;
    }
    // A refused allocation fails the read or write it was for, which says so: its bytes and
    // GDAL's source line mean nothing to users.
    if (number == CPLE_OutOfMemory && level != CE_Warning) {
        refusals_on_gdal_threads++;
        return;
    }
    const std::lock_guard<std::mutex> lock(unattributed_lock);
    unattributed.push_back(one_line(text));
}

} // namespace

std::uint64_t memory_refusals_on_gdal_threads() { return refusals_on_gdal_threads; }

std::vector<std::string> unattributed_messages()
{
    const std::lock_guard<std::mutex> lock(unattributed_lock);
    return std::exchange(unattributed, {});
}

std::string one_line(const char *text)
{
    std::string line = text == nullptr ? "" : text;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

namespace {

std::atomic<bool> settings_are_the_programs{false};

} // namespace

void leave_gdal_settings_to_program() { settings_are_the_programs = true; }

namespace {

constexpr const char *threads_key = "GDAL_NUM_THREADS";

std::optional<std::string> text_of(const char *value)
{
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

const char *c_str_of(const std::optional<std::string> &value) { return value ? value->c_str() : nullptr; }

} // namespace

ProgramsGdalConfigKept::ProgramsGdalConfigKept()
    : this_threads_(text_of(CPLGetThreadLocalConfigOption(threads_key, nullptr)))
{
    // The process's value is the one seen once this thread's own is out of the way.
    CPLSetThreadLocalConfigOption(threads_key, nullptr);
    global_ = text_of(CPLGetConfigOption(threads_key, nullptr));
    CPLSetThreadLocalConfigOption(threads_key, c_str_of(this_threads_));
}

ProgramsGdalConfigKept::~ProgramsGdalConfigKept()
{
    CPLSetConfigOption(threads_key, c_str_of(global_));
    CPLSetThreadLocalConfigOption(threads_key, c_str_of(this_threads_));
}

void register_drivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const bool own = !settings_are_the_programs;
        if (own)
            CPLSetErrorHandler(&hear_unattributed);
        put_aside_users_threads();
        GDALAllRegister();
        // The grid is read and written a band of rows at a time: GDAL's block cache needs to hold
        // little more than the blocks of those rows, not a share of the machine's memory.
        if (own && CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr)
            GDALSetCacheMax64(std::int64_t{64} << 20);
    });
}

Dataset open_raster_file(const std::string &path, unsigned flags, const std::vector<std::string> &open_options)
{
    std::vector<const char *> options;
    for (const std::string &o : open_options)
        options.push_back(o.c_str());
    options.push_back(nullptr);
    const NoFolderListing by_name(path);
    return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | flags, nullptr,
                              open_options.empty() ? nullptr : options.data(), nullptr));
}

namespace {

// A .prj's text without the blank lines and spaces around it (gdalsrsinfo starts with a line end).
std::string without_blanks_around(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

CoordinateSystem::CoordinateSystem(const std::string &text)
    : srs_(OSRNewSpatialReference(nullptr)),
      read_(OSRSetFromUserInput(srs_, without_blanks_around(text).c_str()) == OGRERR_NONE)
{
}

bool is_blank(const std::string &coordinate_system) { return without_blanks_around(coordinate_system).empty(); }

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

namespace {
constexpr const char *readdir_option = "GDAL_DISABLE_READDIR_ON_OPEN";
}

NoFolderListing::NoFolderListing(const std::string &path)
{
    if (path.starts_with("/vsi") || CPLGetConfigOption(readdir_option, nullptr) != nullptr)
        return;
    CPLSetThreadLocalConfigOption(readdir_option, "YES");
    set_ = true;
}

NoFolderListing::~NoFolderListing()
{
    if (set_)
        CPLSetThreadLocalConfigOption(readdir_option, nullptr);
}

ErrorCapture::ErrorCapture(WarningSink warn) : warn_(std::move(warn))
{
    CPLPushErrorHandlerEx(&ErrorCapture::hear, this);
}

ErrorCapture::~ErrorCapture() { CPLPopErrorHandler(); }

void CPL_STDCALL ErrorCapture::hear(CPLErr level, CPLErrorNum number, const char *text)
{
    auto *self = static_cast<ErrorCapture *>(CPLGetErrorHandlerUserData());
    if (level == CE_Debug || self == nullptr) {
        hear_unattributed(level, number, text);
        return;
    }
    if (level == CE_Warning) {
        if (self->warn_) {
            self->warn_(one_line(text));
        } else {
            const std::lock_guard<std::mutex> lock(unattributed_lock);
            unattributed.push_back(one_line(text));
        }
        return;
    }
    self->failed_ = true;
    if (number == CPLE_OutOfMemory)
        self->out_of_memory_ = true;
    if (self->message_.empty())
        self->message_ = one_line(text);
}

StagingFolder::StagingFolder(const std::string &target, Replace replace, std::vector<std::string> planned)
    : target_(target), replace_(replace), planned_(std::move(planned))
{
    const std::filesystem::path t(target);
    target_folder_ = t.parent_path().empty() ? "." : t.parent_path().string();
    user_prefix_ = target.substr(0, target.size() - t.filename().string().size());
    // An ending signal between the folder's creation and its registration would leave it behind.
    const EndingSignalsHeld held;
    lock_fd_ = create_temporary_folder(target, folder_);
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
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    release_claim(claim_fd_);
}

std::string StagingFolder::as_named(std::string message) const
{
    const std::string ours = folder_ + "/";
    for (std::size_t at = message.find(ours); at != std::string::npos;
         at = message.find(ours, at + user_prefix_.size()))
        message.replace(at, ours.size(), user_prefix_);
    return message;
}

void StagingFolder::finish()
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder_))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::stable_partition(files.begin(), files.end(), [&](const auto &f) { return f.string() == path_; });
    if (files.empty() || files.front().string() != path_)
        throw OutputError("cannot write " + target_ + ": GDAL's driver made no file of that name");
    for (const auto &file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw OutputError("cannot write " + target_ + ": " + std::strerror(error));
        }
        ::close(fd);
    }
    files_.clear();
    for (const auto &file : files)
        files_.push_back(file.string());
    // Complete: a run killed from now on leaves it to be taken away; an output waiting to take its
    // place holds at most a kept claim (a mosaic's tiles all wait together).
    claim_fd_ = keep_claim(lock_fd_);
    ::close(lock_fd_);
    lock_fd_ = -1;
}

void StagingFolder::publish()
{
    if (files_.empty())
        finish();
    std::error_code ec;
    const bool replacing = replace_ == Replace::yes && std::filesystem::exists(target_, ec);
    // Named as the user named the output: "out.png", not "./out.png".
    const auto place_of = [&](const std::string &file) {
        return (std::filesystem::path(target_).parent_path() / std::filesystem::path(file).filename()).string();
    };
    const auto is_planned = [&](const std::string &file) {
        const std::string name = std::filesystem::path(file).filename().string();
        return file == path_ || std::any_of(planned_.begin(), planned_.end(), [&](const std::string &p) {
                   return std::filesystem::path(p).filename().string() == name;
               });
    };
    // A file the driver writes that no plan counted goes only where nothing stands: one that stands
    // there stops the output before any of its files replaces one, rather than leave new data with
    // an earlier output's header.
    for (const std::string &file : files_)
        if (!is_planned(file) && std::filesystem::symlink_status(place_of(file), ec).type() !=
                                  std::filesystem::file_type::not_found && !ec)
            throw OutputError("cannot write " + target_ + ": GDAL's driver writes " + place_of(file) +
                              " beside it, where a file stands that the run did not plan to replace; it was kept");
    for (const std::string &file : files_) {
        const std::string to = place_of(file);
        const Replace replace = is_planned(file) ? replace_ : Replace::no;
        try {
            if (put_in_place(file, to, replace))
                placed_.push_back(to);
        } catch (const OutputError &) {
            withdraw();
            throw;
        }
    }
    // A planned file the driver did not write this time, beside a data file just replaced, was left
    // by the earlier output (its statistics, its projection): GDAL would read it with the new one.
    for (const std::string &planned : replacing ? planned_ : std::vector<std::string>{}) {
        const std::string name = std::filesystem::path(planned).filename().string();
        if (std::none_of(files_.begin(), files_.end(),
                         [&](const std::string &f) { return std::filesystem::path(f).filename().string() == name; }) &&
            !std::filesystem::remove(planned, ec) && ec)
            throw OutputError("cannot remove " + planned + ", left by an earlier output: " + ec.message());
    }
    release_claim(claim_fd_);
    claim_fd_ = -1;
    const int fd = ::open(target_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void StagingFolder::withdraw() noexcept
{
    for (const std::string &placed : placed_)
        ::unlink(placed.c_str());
    placed_.clear();
}

} // namespace karven::gdal
