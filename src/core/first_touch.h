#pragma once
// The first touch of a large grid. A zero-filled block from the heap is cleared one page fault at
// a time on one core; a block large enough to come straight from the system is zero already and
// not yet in memory, and is brought in on every core.
#include <cstddef>

namespace karven {

// Blocks of at least this many bytes are given by the system itself, once the programs ask for it.
inline constexpr std::size_t mapped_block_bytes = std::size_t{64} << 10;

// Asks the allocator for such blocks straight from the system; called by the programs at start.
void prefer_mapped_rows();

// Writes the `count` rows of `row_bytes` (zero already) on every core, so that their pages are
// in memory before the reading fills them.
void touch_rows(void *const *rows, int count, std::size_t row_bytes);

} // namespace karven
