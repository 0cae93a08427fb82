#pragma once
// The typed failures of the core. Each carries a whole message for the user; the dialogue catches
// them once at the top of a run, prints the message and ends with exit status 1.
#include <ios>
#include <stdexcept>
#include <string>

namespace karven {

// A file that cannot be read as what it should be: the message names the file and the problem.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A grid that does not fit in memory.
struct AllocationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An output that could not be written completely; nothing of it is left in place.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `read` on a file, turning a failure of the file itself (an I/O error, which the streams
// report without naming the file) into a FormatError that names it.
template <class Read>
auto naming_read_errors(const std::string &name, Read &&read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::ios_base::failure &e) {
        throw FormatError(name + ": cannot read the file: " + e.code().message());
    }
}

} // namespace karven
