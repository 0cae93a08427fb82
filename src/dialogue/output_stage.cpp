#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "ascii_grid.h"
#include "census.h"
#include "descriptor.h"
#include "fixed_format.h"
#include "input_file.h"
#include "parallel.h"
#include "paths.h"
#include "raster.h"
#include "sidecars.h"
#include "stages.h"
#include "status_line.h"
#include "unit_conversion.h"

namespace karven {
namespace {

std::string whole_number(double value)
{
    char text[fixed6_max_chars];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0);
    return std::string(text, r.ptr);
}

// The projection file beside the input (named after its data file, or after the DEM), if any.
std::optional<std::string> input_projection(const ProgramState &s)
{
    for (const std::string &path : {with_extension(s.nomim1, ".prj"), s.dem_path + ".prj"}) {
        std::ifstream in;
        if (!open_input(in, path))
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad())
            continue;
        return text.str();
    }
    return std::nullopt;
}

// A sidecar written in full under a temporary name, to be put in place with its output.
std::unique_ptr<AtomicFile> sidecar(const std::string &path, const std::string &text)
{
    auto file = std::make_unique<AtomicFile>(path);
    file->write(text.data(), text.size());
    file->finish();
    return file;
}

struct RasterChoice {
    int itype_out = 0;
    int dyn_scale_out = 0;
    double min_out = 0.0; // in the output unit, truncated toward zero
    double max_out = 0.0;
};

// Raster type, range report and unit, asked again from the type on while the repaired values in
// the chosen unit do not fit the chosen cells: no cell is ever written wrapped or cut.
RasterChoice choose_raster(Console &con, const Grid<double> &dtab)
{
    const Range<double> range = range_of(dtab);
    for (;;) {
        RasterChoice c;
        c.itype_out = ask_raster_type(con);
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
        const double coef = units_per_metre[c.dyn_scale_out];
        const CellLimits limits = c.itype_out == 0 ? u16_limits : i32_limits;
        c.min_out = std::trunc(range.min * coef);
        c.max_out = std::trunc(range.max * coef);
        if (fits(range.min, coef, limits) && fits(range.max, coef, limits))
            return c;
        say(con, std::string("\n\n\tThe repaired DEM does not fit a ") + (c.itype_out == 0 ? "16" : "32") +
                     " bits raster in " + unit_names[c.dyn_scale_out] + " :");
        say(con, "\n\t\tMin. = " + whole_number(c.min_out) + "\n\t\tMax. = " + whole_number(c.max_out));
        say(con, "\n\t\tthe cells hold " + whole_number(limits.lowest) + " to " + whole_number(limits.highest) +
                     "\n\tChoose another type or unit.");
    }
}

void write_raster_output(Console &con, ProgramState &s)
{
    const RasterChoice c = choose_raster(con, s.dtab);
    const bool u16 = c.itype_out == 0;
    s.nomim2 += u16 ? "_karv_m2.raw" : "_karv_m4.raw";
    s.nomdescr2 += u16 ? "_karv_m2.txt" : "_karv_m4.txt";
    if (s.dpix_size == 0.0)
        s.dpix_size = ask_pixel_size(con);

    const double coef = units_per_metre[c.dyn_scale_out];
    const Descriptor d{s.nb_lig, s.nb_col, u16 ? 2 : 4, static_cast<int>(c.min_out), static_cast<int>(c.max_out),
                       s.dpix_size};
    AtomicFile f2(s.nomim2);
    AtomicFile f2d(s.nomdescr2);
    const std::string descriptor = format_descriptor(d);
    f2d.write(descriptor.data(), descriptor.size());
    f2d.finish();
    if (u16)
        write_raster(f2, to_u16(s.dtab, coef));
    else
        write_raster(f2, to_i32(s.dtab, coef));
    f2.finish();

    // An ESRI header and the input's projection, so that GIS tools open the raster in place.
    RasterLayout layout{s.nb_lig, s.nb_col, u16 ? 16 : 32, std::nullopt, std::nullopt, s.dpix_size};
    if (s.open_ascii_OK) {
        layout.x_min = s.X_min;
        layout.y_min = s.Y_min;
    }
    std::vector<std::unique_ptr<AtomicFile>> sidecars;
    sidecars.push_back(sidecar(with_extension(s.nomim2, ".hdr"), esri_header(layout)));
    if (const auto projection = input_projection(s))
        sidecars.push_back(sidecar(with_extension(s.nomim2, ".prj"), *projection));

    // The descriptor and the sidecars take their place first, so that a raster never stands
    // without them.
    f2d.publish();
    for (auto &file : sidecars)
        file->publish();
    f2.publish();
}

void write_ascii_output(Console &con, ProgramState &s)
{
    s.nomim2 += "_karv.asc";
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
        StatusLine status(con);
        write_ascii_grid(f2, s.dtab, s.X_min, s.Y_min, s.dpix_size, worker_count(), [&](int rows) {
            status.show("karven: writing " + s.nomim2 + ": line " + std::to_string(rows) + " of " +
                        std::to_string(s.nb_lig));
        });
    }
    f2.finish();
    if (const auto projection = input_projection(s))
        sidecar(with_extension(s.nomim2, ".prj"), *projection)->publish();
    f2.publish();
    if (con.err_is_terminal)
        con.err << "karven: wrote " << s.nomim2 << ", " << seconds_since(start) << "\n";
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
    s.nomdescr2 = s.nomim2;

    if (ask_format(con) == 1)
        write_raster_output(con, s);
    else
        write_ascii_output(con, s);
}

} // namespace karven
