#pragma once
// One whole run of the program over an injected console.
#include <string>

#include "console.h"

namespace karven {

// The exit status of a run whose lowest values turned out to be a lack of data: nothing written.
inline constexpr int lack_of_data_status = 3;

// Runs the dialogue from the banner to the written output and returns the exit status: 0 for a
// run that ended as the user asked (output written, repair declined), lack_of_data_status when
// the lowest values are a lack of data, 1 for a failure (a file that cannot be opened, read or
// written, standard output that cannot be written, memory exhausted, the answers ended).
// `base_directory` is prepended to every path; empty means the current directory.
int run(Console &con, const std::string &base_directory);

} // namespace karven
