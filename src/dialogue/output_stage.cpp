/*
 * Asks for the name and format of the result and writes the repaired grid. The name is appended to
 * the folder already held in nomim2, and the chosen branch then appends its suffix, so the order
 * of these steps makes the path. The raster branch settles cell type and unit before it touches
 * the paths; the ASCII branch creates its file first and then asks for the placement the input did
 * not give. Both ask for a pixel size only while it is 0, and both pass on the projection found
 * beside the input.
 */
#include <chrono>
#include <optional>

#include "census.h"
#include "dem_output.h"
#include "fixed_format.h"
#include "parallel.h"
#include "paths.h"
#include "printable.h"
#include "sidecars.h"
#include "stages.h"
#include "status_line.h"
#include "unit_conversion.h"

namespace karven {
namespace {

// The projection file beside the input, named after its data file or after the DEM.
std::optional<std::string> input_projection(const ProgramState &s)
{
    // dem_path carries no suffix, so for a raster read from d1_m2.raw the second candidate is
    // d1.prj.
    return read_projection({with_extension(s.nomim1, ".prj"), s.dem_path + ".prj"});
}

struct RasterChoice {
    int bits = 16;
    int dyn_scale_out = 0;
    Range<double> metres; // the repaired grid's lowest and highest cell
};

// Raster type, range report and unit, asked again from the type on while the repaired values in
// the chosen unit do not fit the chosen cells: no cell is ever written wrapped or cut.
RasterChoice choose_raster(Console &con, const Grid<double> &dtab)
{
    // Measured once, since the questions below change the type and the unit but not the grid.
    const Range<double> range = range_of(dtab);
    for (;;) {
        RasterChoice c;
        c.metres = range;
        c.bits = ask_raster_type(con) == 0 ? 16 : 32;
        say(con, "\n\n\tModified dynamic scale : ");
        say(con, "\n\t\tMin. = " + fixed6(range.min) + "\n\t\tMax. = " + fixed6(range.max) + " ");
        c.dyn_scale_out = ask_menu(
            con,
            [&con] {
                say(con, "\n\n\tDynamic hypsometric scale out :\n\t\t0 ====> in meters");
                say(con, "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters");
                say(con, "\n\t\t3 ====> in millimeters\n\t\t");
            },
            3);
        const CellLimits limits = raster_limits(c.bits);
        // The unit decides the fit as much as the type: a highest cell of 1200 m is 12000 in
        // decimeters but 1200000 in millimeters, far more than 16 bits can tell apart.
        const OutputRange out = output_range(range, limits, c.dyn_scale_out);
        if (out.fits)
            return c;
        // Shows the range in the refused unit beside the limits of the cells, so that the user can
        // see how far off the choice was before the loop asks again.
        say(con, "\n\n\tThe repaired DEM does not fit a " + std::to_string(c.bits) + " bits raster in " +
                     unit_names[c.dyn_scale_out] + " :");
        say(con, "\n\t\tMin. = " + whole_number(out.lowest) + "\n\t\tMax. = " + whole_number(out.highest));
        say(con, "\n\t\tthe cells hold " + whole_number(limits.lowest) + " to " + whole_number(limits.highest) +
                     "\n\tChoose another type or unit.");
    }
}

void raster_path(Console &con, ProgramState &s)
{
    const RasterChoice c = choose_raster(con, s.dtab);
    // Data file and descriptor take their suffixes from the same bit count, which keeps the pair
    // matched.
    s.nomim2 += raster_data_suffix(c.bits);
    s.nomdescr2 += raster_descriptor_suffix(c.bits);
    if (s.dpix_size == 0.0)
        s.dpix_size = ask_pixel_size(con);

    // The corner starts unset and stays so for a raster input, whose X_min and Y_min hold only
    // their initial 0.
    RasterOutput out{s.nomim2, s.nomdescr2, c.bits, c.dyn_scale_out, s.dpix_size, std::nullopt, std::nullopt,
                     input_projection(s), c.metres};
    // Only an ASCII input places the raster on the map.
    if (s.open_ascii_OK) {
        out.x_min = s.X_min;
        out.y_min = s.Y_min;
    }
    write_raster_output(s.dtab, out);
}

void ascii_path(Console &con, ProgramState &s)
{
    // Keeps the result apart from an ASCII input of the same generic name: d1.asc gives
    // d1_karv.asc.
    s.nomim2 += "_karv.asc";
    // Made before the questions below, so that a folder that cannot take the file is reported
    // before the user has answered them.
    AtomicFile f2(s.nomim2);
    if (s.dpix_size == 0.0)
        s.dpix_size = ask_pixel_size(con);
    if (!s.open_ascii_OK) {
        say(con, "\n\n\tUTM Coordinates : ");
        s.X_min = ask_decimal(con, "\n\t\tX_min ? ");
        s.Y_min = ask_decimal(con, "\t\tY_min ? ");
    }
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block ends the life of the status line, whose destructor clears it before the
        // summary is written.
        StatusLine status(con);
        write_ascii_output(f2, s.dtab, {s.X_min, s.Y_min, s.dpix_size, input_projection(s)}, worker_count(),
                           [&](int rows) {
                               status.show("karven: writing " + s.nomim2 + ": line " + std::to_string(rows) +
                                           " of " + std::to_string(s.nb_lig));
                           });
    }
    if (con.err_is_terminal)
        con.err << "karven: wrote " << printable(s.nomim2) << ", " << seconds_since(start) << "\n";
}

} // namespace

void output_stage(Console &con, ProgramState &s)
{
    say(con, "\n\n\tDigital Elevation Model repaired");
    say(con, "\n\n\tName of the output Digital Elevation Model [DEM] : ");
    const int rep = ask_menu(
        con,
        [&con, &s] {
            say(con, "\n\n\t0 -----> Use of the generic name " + s.nomfic1 + " ? ");
            say(con, "\n\t1 -----> Creation of a new File ? \n\t");
        },
        1);
    if (rep == 0) {
        s.nomfic = s.nomfic1;
    } else {
        say(con, "\n\n\tName of the resulting DEM (without any extension) ? ");
        s.nomfic = host_name(read_word(con));
    }
    s.nomim2 += s.nomfic;
    // Copied before the suffixes are added, as the data file and its descriptor share this base.
    s.nomdescr2 = s.nomim2;

    if (ask_format(con) == 1)
        raster_path(con, s);
    else
        ascii_path(con, s);
}

} // namespace karven
