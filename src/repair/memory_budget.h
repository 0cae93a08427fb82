#pragma once
// The memory a repair may take, and what an input takes of it.
#include <cstdint>
#include <string>

#include "repair_job.h"

namespace karven::fill {

// The bytes an input of rows x cols needs while it is repaired, as its header or descriptor gives them.
std::uint64_t bytes_needed(const RepairJob &job, int rows, int cols);

// "12 MiB": bytes in whole mebibytes, rounded up.
std::string mebibytes(std::uint64_t bytes);

// The memory this process may still take: what the system has available, within the limit of its
// control group and of its address space (ulimit -v).
std::uint64_t memory_available();

// What the inputs of a run may take together: memory_available(), less a fifth kept back for the
// program itself.
inline std::uint64_t memory_for_jobs() { return memory_available() / 10 * 8; }

} // namespace karven::fill
