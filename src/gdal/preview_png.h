#pragma once
// The picture of a repair as a PNG, through GDAL's PNG driver.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gdal_raster.h"
#include "relief.h"

namespace karven::gdal {

class StagingFolder;

// A PNG of `picture`, with `text` as its text chunks, written under a temporary name beside
// `path`: publish() puts it in place; a PngFile never published leaves nothing. `warn` hears
// GDAL's warnings. Throws OutputError.
class PngFile {
public:
    PngFile(const std::string &path, const Picture &picture,
            const std::vector<std::pair<std::string, std::string>> &text, const WarningSink &warn = {});
    ~PngFile();
    PngFile(const PngFile &) = delete;
    PngFile &operator=(const PngFile &) = delete;

    void publish();

private:
    std::string path_;
    std::unique_ptr<StagingFolder> staging_;
};

// Whether a coordinate system (WKT or a .prj's text) is geographic, its cells in degrees.
bool is_geographic(const std::string &coordinate_system);

} // namespace karven::gdal
