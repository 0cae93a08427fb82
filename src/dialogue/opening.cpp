/*
 * Leads the dialogue from the banner to a grid in memory. The answers build the input path in the
 * program state piece by piece: base, folder, DEM name, then the suffix of the chosen format. An
 * ASCII grid is opened and read here, while a raster is handed to raster_input; both leave the
 * size that the closing report prints. The format, raster type and pixel size questions also serve
 * the later stages.
 */
#include <chrono>

#include "ascii_grid.h"
#include "errors.h"
#include "input_file.h"
#include "paths.h"
#include "printable.h"
#include "stages.h"
#include "status_line.h"

namespace karven {
namespace {

// A frame line: an asterisk, `text` after `indent` blanks padded with blanks to 60, an asterisk.
std::string frame_line(std::size_t indent, std::string_view text)
{
    std::string inner(indent, ' ');
    inner += text;
    // Pads a short line and would cut one longer than 60, so the right edge stays aligned: indent
    // 24 and the 6 letters of KARVEN leave 30 blanks.
    inner.resize(60, ' ');
    return "\n\t*" + inner + "*";
}

void banner(Console &con)
{
    const std::string stars(62, '*');
    say(con, "\n\n\t" + stars);
    for (int line = 2; line <= 10; line++) {
        if (line == 3)
            say(con, frame_line(24, "KARVEN"));
        else if (line == 8)
            say(con, frame_line(41, "karven project"));
        else if (line == 9)
            say(con, frame_line(38, "(December 2026)"));
        else
            say(con, frame_line(0, ""));
    }
    say(con, "\n\t" + stars);
    say(con, "\n\n\tThis algorithm concerns the supervised elimination of pits ");
    say(con, "\n\tin Digital Elevation Models, especially LiDAR DEM.");
}

void ascii_lecture(Console &con, ProgramState &s)
{
    say(con, "\n");
    const auto start = std::chrono::steady_clock::now();
    StatusLine status(con);
    const auto progress = [&](int row) {
        // The carriage return lets the next count overwrite this one, and the blanks before it
        // cover leftovers of a longer text.
        say(con, "\tline " + std::to_string(row) + "                   \r");
        status.show("karven: reading " + s.nomim1 + ": line " + std::to_string(row));
    };
    AsciiGrid grid = read_ascii_grid(s.f1, s.nomim1, progress, size_of_file(s.nomim1));
    // Cleared before the summary, which would otherwise start on the row the status text still
    // occupies.
    status.clear();
    if (con.err_is_terminal)
        con.err << "karven: read " << printable(s.nomim1) << ", " << grid.header.nb_lig << " lines, "
                << seconds_since(start) << "\n";
    s.nb_col = grid.header.nb_col;
    s.nb_lig = grid.header.nb_lig;
    s.X_min = grid.header.x_min;
    s.Y_min = grid.header.y_min;
    s.dpix_size = grid.header.cell_size;
    s.nodata = grid.header.nodata;
    // Taken last, because grid gives up its cells here.
    s.dtab = std::move(grid.cells);
}

} // namespace

void unknown_file(Console &con, const std::string &path, const std::error_code &why)
{
    say(con, "\n File " + path + " unknown\n");
    // The dialogue's word for every reason; standard error tells which.
    con.out.flush();
    con.err << "\nkarven: " << printable(open_failure(path, why)) << "\n";
    pause(con);
    // Caught by run, which makes it the exit status, so callers need no return path after a failed
    // open.
    throw RunEnd{1};
}

int ask_format(Console &con)
{
    return ask_menu(con, [&con] { say(con, "\n\n\tFormat Type :\n\t\t0 ====> ascii\n\t\t1 ====> raster\n\t\t"); }, 1);
}

int ask_raster_type(Console &con)
{
    return ask_menu(
        con, [&con] { say(con, "\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t"); }, 1);
}

double ask_cell_size(Console &con, std::string_view prompt)
{
    for (;;)
        if (const double size = ask_decimal(con, prompt); size >= 0.0)
            return size;
}

double ask_pixel_size(Console &con) { return ask_cell_size(con, "\n\n\tPixel Size (decimal value in meters) ? "); }

void opening(Console &con, ProgramState &s)
{
    banner(con);
    s.nomim1 = s.base;
    say(con, "\n\n\tName of the File Folder located in the Directory C:images ? ");
    const std::string nomdir = host_name(read_word(con));
    s.nomim1 += nomdir + "/";
    // The output path takes only the folder here; output_stage appends the name of the result, so
    // input and output share one folder.
    s.nomim2 = s.nomim1;
    say(con, "\n\n\tName of Digital Elevation Model [DEM] (without any extension) ? ");
    s.nomfic1 = host_name(read_word(con));
    s.nomim1 += s.nomfic1;
    // Saved while the path has no suffix, because the search for a projection file needs the bare
    // name after nomim1 has become a data file path.
    s.dem_path = s.nomim1;

    if (ask_format(con) == 1) {
        s.open_ascii_OK = false;
        raster_input(con, s);
    } else {
        s.open_ascii_OK = true;
        s.nomim1 += ".asc";
        std::error_code why;
        if (!open_input(s.f1, s.nomim1, why))
            unknown_file(con, s.nomim1, why);
        ascii_lecture(con, s);
    }

    say(con, "\n\n\tTHE DEM HAS :  ");
    say(con, "\n            " + std::to_string(s.nb_lig) + " LINES");
    say(con, "\n        AND " + std::to_string(s.nb_col) + " COLUMNS\n");
}

} // namespace karven
