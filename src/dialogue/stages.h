#pragma once
// The stages of a run, in their order; each works on the program state and may end the run by
// throwing RunEnd.
#include <system_error>

#include "console.h"
#include "program_state.h"

namespace karven {

// Banner, folder and DEM name, input format, reading, size report.
void opening(Console &con, ProgramState &s);

// The raster branch of opening: type, names, descriptor found or made, then dem_lecture.
void raster_input(Console &con, ProgramState &s);

// Census, repair question, pit level, filling, then output_stage.
void treatment(Console &con, ProgramState &s);

// Output name and format, then the raster or the ASCII grid.
void output_stage(Console &con, ProgramState &s);

// Shows "File ... unknown", and the system's reason on standard error, waits for a key and ends
// the run with status 1.
[[noreturn]] void unknown_file(Console &con, const std::string &path, const std::error_code &why);

// The format question, the same for input and output.
int ask_format(Console &con);

// The raster type question, the same for input and output.
int ask_raster_type(Console &con);

// Puts `prompt` until the answer is a size: a finite decimal number of 0 or more, 0 standing for a
// size still unknown. No cell is ever written with a negative size.
double ask_cell_size(Console &con, std::string_view prompt);

// The pixel size question put when the size is still unknown (0).
double ask_pixel_size(Console &con);

} // namespace karven
