#pragma once
// What GDAL's drivers refuse to write, as facts: each front-end words them in its own terms (the
// command line names its options, a library its arguments).
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace karven::gdal {

// Why a driver cannot make the output asked for, found before any cell is read.
struct OutputRefusal {
    enum class Kind {
        no_driver,       // GDAL has no driver of that name
        cell_type,       // the driver does not write the type asked for, or (none asked) any float
        creation_option, // the driver does not know a creation option, or does not take its value
    };
    Kind kind = Kind::no_driver;
    std::string driver;
    // cell_type: the type asked for (none: the floats every output has without one), the types the
    // driver writes, and those of them that karven writes, in karven's order.
    std::optional<std::string> type;
    std::vector<std::string> driver_types;
    std::vector<std::string> writable_types;
    // creation_option: the option (KEY=VALUE), GDAL's reason without its full stop (empty when it
    // gave none), and the values the driver lists for KEY (empty when it lists none).
    std::string option;
    std::string reason;
    std::vector<std::string> values;
};

// The types karven writes, in the order it offers them.
inline const std::vector<std::string> &written_types()
{
    static const std::vector<std::string> types{"Float32", "Float64", "Byte", "Int16", "UInt16", "Int32", "UInt32"};
    return types;
}

// An output that its driver wrote but would not read back as written: integer cells in another
// unit than the metre whose scale it drops, or voids kept at the border whose nodata value it
// drops (or replaces). Nothing of it is left in place. Its message is the facts; a front-end adds
// what the user may choose instead.
struct DriverDropsMeaning : OutputError {
    enum class Lost { scale, nodata };
    DriverDropsMeaning(Lost lost_, const std::string &path_, const std::string &driver_, const std::string &type_,
                       const std::string &nodata_)
        : OutputError("cannot write " + path_ + ": GDAL's driver " + driver_ +
                      (lost_ == Lost::scale ? " keeps no scale, and its " + type_ +
                                                  " cells without one would read as metres"
                                            : " does not keep the nodata value " + nodata_ +
                                                  ", and the voids kept at the border would read as elevations")),
          lost(lost_), path(path_), driver(driver_), type(type_), nodata(nodata_)
    {
    }
    Lost lost;
    std::string path, driver, type;
    std::string nodata; // the nodata value as the output would have held it
};

} // namespace karven::gdal
