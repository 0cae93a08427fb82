#pragma once
// What the GDAL reader and writers share, inside src/gdal: the messages GDAL gives on this
// thread, and the folder where an output and its sidecars are made before they take their place.
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdal_warnings.h"
#include "output_unit.h"

namespace karven::gdal {

void register_drivers();

// A dataset, closed with it.
struct DatasetCloser {
    void operator()(void *ds) const { GDALClose(static_cast<GDALDatasetH>(ds)); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// A raster opened for reading with the driver's open options (NAME=VALUE); empty when GDAL cannot.
Dataset open_raster_file(const std::string &path, unsigned flags, const std::vector<std::string> &open_options);

// A coordinate system read from any text GDAL takes (WKT, the ESRI WKT of a .prj, EPSG:n).
// Whether a coordinate system's text (a .prj's) says nothing at all.
bool is_blank(const std::string &coordinate_system);

class CoordinateSystem {
public:
    explicit CoordinateSystem(const std::string &text);
    ~CoordinateSystem();
    CoordinateSystem(const CoordinateSystem &) = delete;
    CoordinateSystem &operator=(const CoordinateSystem &) = delete;

    bool geographic() const { return read_ && OSRIsGeographic(srs_); }

    // Its WKT, in the ESRI form when `esri`; none when the text could not be read.
    std::optional<std::string> wkt(bool esri);

private:
    OGRSpatialReferenceH srs_;
    bool read_ = false;
};

// GDAL's messages while it lives, on this thread: each warning goes to `warn` (without one, among
// the unattributed messages), the first failure is kept for the error that names the file.
class ErrorCapture {
public:
    explicit ErrorCapture(WarningSink warn = {});
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    bool failed() const { return failed_; }
    std::string message() const { return message_.empty() ? "GDAL gave no reason" : message_; }
    // Whether GDAL said why it failed on this thread (its own threads tell nobody).
    bool has_reason() const { return !message_.empty(); }
    // Whether GDAL failed, on this thread, for want of memory.
    bool out_of_memory() const { return out_of_memory_; }

private:
    static void CPL_STDCALL hear(CPLErr level, CPLErrorNum, const char *text);

    WarningSink warn_;
    bool failed_ = false;
    bool out_of_memory_ = false;
    std::string message_;
};

// While it lives, GDAL's opens of `path` and of what it refers to, on this thread, look for
// their sidecars (.aux.xml, .msk, .ovr, world files, .prj, ...) each by its name rather than by
// listing the folder: a folder of thousands of tiles would be listed at every open. A listing
// the user configures (GDAL_DISABLE_READDIR_ON_OPEN) is left as it is, and so are the opens of
// GDAL's virtual file systems, whose listings are their own.
class NoFolderListing {
public:
    explicit NoFolderListing(const std::string &path);
    ~NoFolderListing();
    NoFolderListing(const NoFolderListing &) = delete;
    NoFolderListing &operator=(const NoFolderListing &) = delete;

private:
    bool set_ = false;
};

// How many allocations GDAL's own threads were refused, since the process began: a read or write
// that fails after one more fails for want of memory.
std::uint64_t memory_refusals_on_gdal_threads();

// A message of GDAL's as one line.
std::string one_line(const char *text);

// A folder of our own beside the output: the driver writes the output and whatever it puts
// beside it there, under their final names, and they move into place once complete. A failure
// leaves nothing of them.
class StagingFolder : public StagedFile {
public:
    // `planned`: the files beside the output that the run planned to write, which may take the place
    // of files that stand there with Replace::yes; any other goes only where nothing stands.
    StagingFolder(const std::string &target, Replace replace, std::vector<std::string> planned = {});
    ~StagingFolder() override;
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    // Where the driver writes the output.
    const std::string &path() const { return path_; }

    // Syncs every file; throws OutputError when the driver made no file at path().
    void finish();

    // Moves each file into the output's folder, the output itself first; when it replaced an
    // output, takes away the planned files beside it that the driver did not write this time.
    void publish() override;
    void withdraw() noexcept override;
    const std::string &target() const override { return target_; }

    // `message` (GDAL's, which names the files it writes here) with each file named where it
    // goes, as the user named the output: the folder is ours alone and means nothing to users.
    std::string as_named(std::string message) const;

private:
    std::string target_;
    Replace replace_;
    std::vector<std::string> planned_;
    std::string user_prefix_; // the output's folder as the user named it, with its '/', or none
    std::string folder_;
    int lock_fd_ = -1;  // held while the driver writes, until finish()
    int claim_fd_ = -1; // once finished, the lock that keeps it ours (see keep_claim)
    std::string path_;
    std::string target_folder_;
    std::vector<std::string> files_; // once finished, in the order they take their places
    std::vector<std::string> placed_; // where publish() put files where nothing stood
};

} // namespace karven::gdal
