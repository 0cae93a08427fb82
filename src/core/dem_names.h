#pragma once
// The names of karven's DEM files. A DEM named NAME is an ASCII grid NAME.asc, or a raw raster
// NAME_m2.raw (16 bits) or NAME_m4.raw (32 bits) with its descriptor NAME_m2.txt or NAME_m4.txt
// beside it. Its repair, unless named otherwise, is NAME_karv in the output's format:
// NAME_karv.asc, NAME_karv_m2.raw with NAME_karv_m2.txt, and so on.
#include <string>
#include <vector>

namespace karven {

inline constexpr const char *ascii_suffix = ".asc";

// "_m2.raw" for a raster of 16 bits, "_m4.raw" for one of 32.
const char *raw_suffix(int bits);

// The name of a DEM's repair, before its format's suffix: "dem/NAME" has "dem/NAME_karv".
std::string repaired_name(const std::string &name);

// The descriptor of a raw raster: "NAME_m2.raw" has "NAME_m2.txt".
std::string descriptor_of(const std::string &raw_path);

// The ESRI header beside a raw raster: "NAME_m2.raw" has "NAME_m2.hdr".
std::string header_of(const std::string &raw_path);

// The projection file beside a DEM's data file: "NAME_m2.raw" has "NAME_m2.prj".
std::string projection_of(const std::string &path);

// A DEM file's path without its format's suffix (".asc", "_m2.raw", "_m4.raw"; else its
// extension): the DEM name that the output names and the projection file follow.
std::string dem_stem(const std::string &path);

// Where a DEM file's projection may be, in the order it is looked for: its projection_of, then
// beside the DEM's name ("NAME.prj").
std::vector<std::string> projection_candidates(const std::string &path);

} // namespace karven
