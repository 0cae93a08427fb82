#pragma once
// One whole run of the program over an injected console.
#include <string>

#include "console.h"

namespace karven {

// Runs the dialogue from the banner to the written output and returns the exit status: 0 for a
// run that ended as the user asked (output written, repair declined, lack of data), 1 for a
// failure (a file that cannot be opened, read or written, memory exhausted, the answers ended).
// `base_directory` is prepended to every path; empty means the current directory.
int run(Console &con, const std::string &base_directory);

} // namespace karven
