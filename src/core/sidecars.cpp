/*
 * Composes a raster's ESRI header text and derives sidecar names purely by string work, opening no
 * file.
 */
#include "sidecars.h"

#include <charconv>

namespace karven {
namespace {

// The shortest text that reads back as the same double.
std::string exact(double value)
{
    char text[64];
    // Locale plays no part here, and 64 characters hold any double's shortest form; no terminator
    // is written, so r.ptr marks the end.
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

} // namespace

std::string esri_header(const RasterLayout &layout)
{
    std::string h = "NROWS " + std::to_string(layout.rows) + "\nNCOLS " + std::to_string(layout.cols) +
                    "\nNBANDS 1\nNBITS " + std::to_string(layout.bits) + "\nPIXELTYPE " +
                    (layout.bits == 16 ? "UNSIGNEDINT" : "SIGNEDINT") + "\nBYTEORDER I\nLAYOUT BIL\n";
    if (layout.x_min && layout.y_min) {
        // Shifts from the outer corner to a cell centre: y_min 100, 50 rows of size 2 give ULYMAP
        // 100 + 100 - 1 = 199.
        const double half = layout.pixel_size / 2;
        h += "ULXMAP " + exact(*layout.x_min + half) + "\nULYMAP " +
             exact(*layout.y_min + layout.rows * layout.pixel_size - half) + "\nXDIM " + exact(layout.pixel_size) +
             "\nYDIM " + exact(layout.pixel_size) + "\n";
    }
    return h;
}

std::string with_extension(const std::string &path, const std::string &extension)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" with ".hdr" becomes "a.b/c.hdr".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + extension;
    return path.substr(0, dot) + extension;
}

} // namespace karven
