#pragma once
// The memory a repair may take, and what an input takes of it.
#include <cstdint>
#include <string>

#include "tile_repair.h"

namespace karven::fill {

// The bytes a tile of rows x cols needs while it is repaired, as its header or descriptor gives them.
std::uint64_t bytes_needed(const TileJob &job, int rows, int cols);

// "12 MiB": bytes in whole mebibytes, rounded up.
std::string mebibytes(std::uint64_t bytes);

// The memory this process may still take: what the system has available, within the limit of its
// control group and of its address space (ulimit -v).
std::uint64_t memory_available();

// What the tiles of a run may take together: memory_available(), less a fifth kept back for the
// program itself.
inline std::uint64_t memory_for_tiles() { return memory_available() / 10 * 8; }

} // namespace karven::fill
