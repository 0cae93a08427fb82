#include "first_touch.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "parallel.h"

namespace karven {

void prefer_mapped_rows() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_block_bytes)); }

namespace {
std::atomic<std::size_t> mapped_grid_bytes{0}; // 0: none mapped
std::mutex making_rows;
constexpr int mapped_row_bytes = 32 << 10; // a page a row at most is lost, an eighth of such a row
constexpr int usual_top_pad = 128 << 10;   // the allocator's own
} // namespace

void map_rows_of_large_grids(std::size_t limit_bytes) { mapped_grid_bytes = std::max<std::size_t>(1, limit_bytes / 4); }

LargeGridRows::LargeGridRows(std::size_t bytes)
    : mapped_(mapped_grid_bytes != 0 && bytes >= mapped_grid_bytes)
{
    making_rows.lock();
    // The heap grows by no more than each row needs: a row taken from what it grew by before would
    // be cleared by the allocator, on this thread, as it cannot tell that memory is still zero.
    ::mallopt(M_TOP_PAD, 0);
    if (mapped_)
        ::mallopt(M_MMAP_THRESHOLD, mapped_row_bytes);
}

LargeGridRows::~LargeGridRows()
{
    if (mapped_)
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_block_bytes));
    ::mallopt(M_TOP_PAD, usual_top_pad);
    making_rows.unlock();
}

void prefer_large_pages(void *block, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    if (bytes < large_page_block_bytes)
        return;
    const std::uintptr_t page = 4096;
    // madvise needs a page-aligned start, so the range shrinks inward: 0x1010 to 0x802010 becomes
    // 0x2000 to 0x802000.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) / page * page;
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void touch_rows(void *const *rows, int count, std::size_t row_bytes)
{
    // Multiplied in 64 bits: 50000 rows of 400000 bytes make 2500000000 words, beyond int.
    over_row_runs<int>(count, static_cast<std::int64_t>(count) * static_cast<std::int64_t>(row_bytes / 8),
                       [&](int first, int last) {
                           for (int i = first; i < last; i++)
                               std::memset(rows[i], 0, row_bytes);
                           return 0;
                       });
}

} // namespace karven
