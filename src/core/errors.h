#pragma once
// The typed failures of the core. Each carries a whole message for the user; the dialogue catches
// them once at the top of a run, prints the message and ends with exit status 1. An InternalError
// is the program's own fault, never the user's: front-ends tell it as an internal error.
#include <cstdint>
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

// A broken invariant of the program's own (a defect): its message says which, for a report of the
// fault; no file or choice of the user's is to blame.
struct InternalError : std::logic_error {
    using std::logic_error::logic_error;
};

// Cells read again for a later step of a repair (a tile or a window finished after its summary)
// that are not the cells read before: the input changed while it was repaired. Its message is the
// core's account; front-ends name the input.
struct InputChanged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Summaries of tiles that each read well but hand on groups of cells whose neighbours no summary
// holds: summaries of tiles of different mosaics, as a work folder altered by hand gives. The
// summaries of one run always fit together, so within a run it is a defect.
struct SummariesDisagree : InternalError {
    SummariesDisagree(std::int64_t line_, std::int64_t column_)
        : InternalError("the join of the tiles lacks the cell at line " + std::to_string(line_) + ", column " +
                        std::to_string(column_)),
          line(line_), column(column_)
    {
    }
    std::int64_t line, column; // of the mosaic, from 0
};

// More cells than a set of the core holds (its indices are 32 bits): a limit of the program's that
// the input reached, as a void too large for the join of tiles does. A std::length_error for
// callers that take it as one; the others catch it by its name, never a standard error's.
struct TooManyCells : std::length_error {
    TooManyCells(const std::string &message, std::uint64_t most_) : std::length_error(message), most(most_) {}
    std::uint64_t most; // the cells (or values) the set holds at most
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
