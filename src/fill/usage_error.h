#pragma once
// A usage error of karven-fill (exit status 2): one line naming the option or the file, and a
// hint to --help. Thrown where the command line is read and caught where the run begins.
#include <string>

namespace karven::fill {

struct UsageError {
    std::string message;
};

[[noreturn]] inline void refuse(const std::string &message)
{
    throw UsageError{"karven-fill: " + message + "; try 'karven-fill --help'"};
}

} // namespace karven::fill
