#pragma once
// A whole run of karven-fill over injected streams: the options, the tiles, the report and the
// exit status.
#include <ostream>
#include <string>
#include <vector>

#include "exit_status.h"

namespace karven::fill {


// `args` without the program's name. Standard output carries --help, --version and a report to
// "-"; standard error the line of each input, the failures and, on a terminal, the progress.
int run_fill(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool err_is_terminal);

} // namespace karven::fill
