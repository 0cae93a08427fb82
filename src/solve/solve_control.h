#pragma once
// How a caller follows a solve and stops it.
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace karven {

// A solve that its caller asked to stop.
struct SolveStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Told once the groups are known, and as they are solved: groups solved of all.
using SolveProgress = std::function<void(std::int64_t solved, std::int64_t groups)>;

// Asked on the caller's thread between groups and, within a large group's solve, at least every
// few hundredths of a second: true stops the solve.
using StopCheck = std::function<bool()>;

} // namespace karven
