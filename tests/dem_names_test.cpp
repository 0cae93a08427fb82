/*
 * Pins down as literal strings how a DEM's file names are built from its name and how the name and
 * companion files are derived back from a path.
 */
#include "dem_names.h"

#include <gtest/gtest.h>

namespace karven {
namespace {

// The names both programs give a DEM's files, from the DEM's name or from one of its files.
TEST(DemNames, EachFileOfADemFollowsItsName)
{
    EXPECT_EQ(std::string("dem/a") + ascii_suffix, "dem/a.asc");
    EXPECT_EQ(std::string("dem/a") + raw_suffix(16), "dem/a_m2.raw");
    EXPECT_EQ(std::string("dem/a") + raw_suffix(32), "dem/a_m4.raw");
    EXPECT_EQ(repaired_name("dem/a") + raw_suffix(16), "dem/a_karv_m2.raw");
    EXPECT_EQ(descriptor_of("dem/a_karv_m2.raw"), "dem/a_karv_m2.txt");
    // Only the last extension gives way: the dots in d.1 and a.b stay, and so does _m4.
    EXPECT_EQ(descriptor_of("d.1/a.b_m4.raw"), "d.1/a.b_m4.txt");
    EXPECT_EQ(header_of("dem/a_karv_m2.raw"), "dem/a_karv_m2.hdr");
    EXPECT_EQ(projection_of("dem/a_karv.asc"), "dem/a_karv.prj");

    // _m2 and _m4 come off with the extension, but _m3 stays as part of the name; in d.1/a the
    // directory's dot starts no extension.
    const std::pair<const char *, const char *> stems[] = {
        {"dem/a.asc", "dem/a"},       {"dem/a_m2.raw", "dem/a"}, {"dem/a_m4.raw", "dem/a"},
        {"dem/a_m3.raw", "dem/a_m3"}, {"d.1/a.tif", "d.1/a"},    {"d.1/a", "d.1/a"},
        {"a.b.asc", "a.b"}};
    for (const auto &[path, stem] : stems)
        EXPECT_EQ(dem_stem(path), stem) << path;

    EXPECT_EQ(projection_candidates("dem/a_m2.raw"), (std::vector<std::string>{"dem/a_m2.prj", "dem/a.prj"}));
    // Without a raw suffix both candidates coincide, and the duplicate is kept.
    EXPECT_EQ(projection_candidates("dem/a.asc"), (std::vector<std::string>{"dem/a.prj", "dem/a.prj"}));
}

} // namespace
} // namespace karven
