#include "first_touch.h"

#include <malloc.h>

#include <cstring>

#include "parallel.h"

namespace karven {

void prefer_mapped_rows() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_block_bytes)); }

void touch_rows(void *const *rows, int count, std::size_t row_bytes)
{
    over_row_runs<int>(count, static_cast<std::int64_t>(count) * static_cast<std::int64_t>(row_bytes / 8),
                       [&](int first, int last) {
                           for (int i = first; i < last; i++)
                               std::memset(rows[i], 0, row_bytes);
                           return 0;
                       });
}

} // namespace karven
