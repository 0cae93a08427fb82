#pragma once
// karven-fill --work W --stage ...: one stage of a mosaic as a command of its own, its outcome
// worded and its exit status.
#include <ostream>

#include "fill_options.h"

namespace karven::fill {

// The exit status.
int run_stage(const FillOptions &options, std::ostream &out, std::ostream &err, bool err_is_terminal);

} // namespace karven::fill
