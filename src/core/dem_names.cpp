/*
 * Derives the names that go with a DEM by editing one path as text, without looking at the disk.
 */
#include "dem_names.h"

#include <string_view>

#include "sidecars.h"

namespace karven {

const char *raw_suffix(int bits) { return bits == 16 ? "_m2.raw" : "_m4.raw"; }

std::string repaired_name(const std::string &name) { return name + "_karv"; }

std::string descriptor_of(const std::string &raw_path) { return with_extension(raw_path, ".txt"); }

std::string header_of(const std::string &raw_path) { return with_extension(raw_path, ".hdr"); }

std::string projection_of(const std::string &path) { return with_extension(path, ".prj"); }

std::string dem_stem(const std::string &path)
{
    // Matched with case: "a_m2.raw" gives "a", but "a_m2.txt" matches none and loses its extension
    // alone, giving "a_m2".
    for (const char *suffix : {ascii_suffix, raw_suffix(16), raw_suffix(32)})
        if (path.ends_with(suffix))
            return path.substr(0, path.size() - std::string_view(suffix).size());
    return with_extension(path, "");
}

std::vector<std::string> projection_candidates(const std::string &path)
{
    // For "a_m2.raw": "a_m2.prj", then "a.prj".
    return {projection_of(path), dem_stem(path) + ".prj"};
}

} // namespace karven
