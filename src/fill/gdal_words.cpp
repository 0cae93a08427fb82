/*
 * Words GDAL's refusals as usage text built on the command's own flags. Each refusal_words
 * overload picks its sentence by what was refused and adds what to give instead where it can. The
 * list helpers join the type names and values inside those sentences, and no state is kept between
 * calls.
 */
#include "gdal_words.h"

namespace karven::fill {
namespace {

std::string joined(const std::vector<std::string> &words, const char *between)
{
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : between) + w;
    return text;
}

} // namespace

std::string one_of(const std::vector<std::string> &words)
{
    // The last word is held back for the "or": {a, b, c} gives "a, b" and then "a, b or c"; one
    // word stands alone, and no words give an empty text.
    std::string text = words.empty() ? "" : words.back();
    if (words.size() > 1)
        text = joined({words.begin(), words.end() - 1}, ", ") + " or " + text;
    return text;
}

std::string refusal_words(const gdal::OutputRefusal &r)
{
    using Kind = gdal::OutputRefusal::Kind;
    switch (r.kind) {
    case Kind::no_driver:
        return "-f: GDAL has no driver '" + r.driver + "'";
    case Kind::cell_type: {
        const std::string what = r.type ? "--ot " + *r.type : "-f " + r.driver;
        const std::string cells = "GDAL's driver " + r.driver + " writes " + joined(r.driver_types, ", ") + " cells";
        if (r.writable_types.empty())
            return what + ": " + cells + ", and karven-fill writes " + one_of(gdal::written_types());
        return what + ": " + cells + ", not " + r.type.value_or("Float32 or Float64") + ": give --ot " +
               joined(r.writable_types, "|");
    }
    case Kind::creation_option:
        break;
    }
    std::string why = r.reason.empty() ? "GDAL's driver " + r.driver + " does not take it" : r.reason;
    // The option's name is cut at '='; without one, find gives npos and substr keeps the whole
    // text.
    if (!r.values.empty())
        why += " (" + r.option.substr(0, r.option.find('=')) + " takes " + joined(r.values, ", ") + ")";
    return "--co " + r.option + ": " + why;
}

std::string refusal_words(const gdal::DriverDropsMeaning &r)
{
    if (r.lost == gdal::DriverDropsMeaning::Lost::scale)
        return std::string(r.what()) + ": give --out-unit m, or a float --ot";
    return std::string(r.what()) + ": give no --keep-edge-voids, or another -f";
}

} // namespace karven::fill
