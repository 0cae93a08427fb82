/*
 * Turns a refusal's facts into one message, which RefusedJob takes as its what() while it keeps
 * the facts themselves beside it.
 */
#include "refusal.h"

namespace karven {

Refusal refusal_of(const gdal::DriverDropsMeaning &dropped)
{
    Refusal r;
    r.kind = Refusal::Kind::driver_drops_meaning;
    r.output = dropped.path;
    // The exception is copied whole, so that plain_words can quote its own message later, when the
    // one caught is gone.
    r.dropped = dropped;
    return r;
}

std::string plain_words(const Refusal &r)
{
    // The switch has no default, so a compiler can warn of a kind added without its words.
    switch (r.kind) {
    case Refusal::Kind::no_pixel_size:
        return r.input + " gives no pixel size";
    case Refusal::Kind::no_corner:
        return r.input + " gives no lower-left corner for the ASCII grid " + r.output;
    case Refusal::Kind::no_place_for_guide:
        return r.input + " gives no lower-left corner to place the guide " + r.output + " on";
    case Refusal::Kind::unit_given_twice:
        return r.input + ": band " + std::to_string(r.band) + " gives its unit (" + r.stated + ")";
    case Refusal::Kind::nodata_not_held:
        return r.output + ": the nodata value " + r.stated + ": the " + r.type + " cells of the output cannot hold it";
    case Refusal::Kind::nodata_an_elevation:
        return r.output + ": the nodata value " + r.stated +
               ": a cell of the repaired DEM is written as that value, which would read as a void";
    case Refusal::Kind::windows_join_too_large:
        return r.stated;
    case Refusal::Kind::stage_input_missing:
        return r.output + " is missing: its stage has not run";
    case Refusal::Kind::tile_changed:
        return r.input + ": changed since its tile was summarised";
    case Refusal::Kind::finished_output_changed:
        return r.output + " is not as the finish of tile " + std::to_string(r.tile) + " wrote it";
    case Refusal::Kind::driver_drops_meaning:
        // A refusal of this kind made by hand may lack `dropped`: the output's path is then all
        // there is to say.
        return r.dropped ? r.dropped->what() : r.output;
    }
    return r.input;
}

} // namespace karven
