#pragma once
// The first touch of a large grid. Zero-filled rows from the heap are cleared one page fault at a
// time on one core; rows long enough to come straight from the system are zero already and not
// yet in memory, and are brought in on every core.
#include <cstddef>

namespace karven {

// Rows of at least this many bytes are given by the system itself, once the programs ask for it.
inline constexpr std::size_t mapped_row_bytes = std::size_t{64} << 10;

// Asks the allocator for such rows straight from the system; called by the programs at start.
void prefer_mapped_rows();

// Writes the `count` rows of `row_bytes` (zero already) on every core, so that their pages are
// in memory before the reading fills them.
void touch_rows(void *const *rows, int count, std::size_t row_bytes);

} // namespace karven
