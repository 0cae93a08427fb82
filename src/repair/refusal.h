#pragma once
// A job the engine refuses for a choice its user must make otherwise: the facts, which each
// front-end words in its own terms (karven-fill names its options). The engine's own words, in
// what(), name no option.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "gdal_refusals.h"

namespace karven {

struct Refusal {
    enum class Kind {
        no_pixel_size,       // `input` gives none, and the job none
        no_corner,           // `input` gives no lower-left corner, which the ASCII grid `output` needs
        no_place_for_guide,  // `input` gives no lower-left corner to place the guide `output` on
        unit_given_twice,    // band `band` of `input` states its unit (`stated`), and the job gives one
        nodata_not_held,     // the job's nodata `value` (as `stated`) is none that `type` cells of `output` hold
        nodata_an_elevation, // a repaired cell of `output` is written as the job's nodata (`stated`)
        windows_join_too_large, // `stated`: why the join of the windows of `input` does not fit in memory
        // A stage of a mosaic, in the work folder `stated`:
        stage_input_missing,     // the file `output` that stage `type` ("tile 3", "join") makes is missing
        tile_changed,            // `input`, tile `tile`, changed since its tile stage summarised it
        finished_output_changed, // `output` is not as the finish of tile `tile` wrote it
        driver_drops_meaning,    // GDAL's driver would not read `output` back as written: `dropped`
    };
    Kind kind = Kind::no_pixel_size;
    std::string input;
    std::string output;
    std::string stated; // the value, unit or message the refusal quotes
    std::string type;   // a GDAL cell type
    int band = 0;
    std::size_t tile = 0;
    std::optional<gdal::DriverDropsMeaning> dropped = std::nullopt;
};

// The refusal of an output GDAL's driver would not read back as written.
Refusal refusal_of(const gdal::DriverDropsMeaning &dropped);

// The refusal's facts in the engine's words.
std::string plain_words(const Refusal &refusal);

struct RefusedJob : std::runtime_error {
    explicit RefusedJob(Refusal r) : std::runtime_error(plain_words(r)), refusal(std::move(r)) {}
    Refusal refusal;
};

} // namespace karven
