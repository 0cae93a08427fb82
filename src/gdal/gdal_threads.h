#pragma once
// The threads GDAL takes for one read or write. Its pool, once told a count, starts a thread for
// each job it is given until it holds that many, for as long as the process lives; a thread it
// cannot start (a limit of processes or of address space) leaves its job waiting forever. So it
// is told only a count that could be started here just before.
#include <cstddef>

namespace karven::gdal {

// The NUM_THREADS for a read or write that would use `wanted` threads, each with `bytes_per_thread`
// of buffers beside its stack: `wanted` when that many can be had, fewer when the system gives
// fewer, 1 (no thread of GDAL's) when its pool could not even start those it was told before.
// Throws std::bad_alloc when not even `bytes_for_gdal` of memory can be had for GDAL itself.
int gdal_threads(unsigned wanted, std::size_t bytes_for_gdal, std::size_t bytes_per_thread);

// Throws std::bad_alloc when `bytes` of address space cannot be had now: GDAL ends the process
// when some of its allocations fail, so what it will take is found before it runs.
void need_room(std::size_t bytes);

} // namespace karven::gdal
