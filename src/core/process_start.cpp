#include "process_start.h"

#include <malloc.h>
#include <sys/resource.h>

#include "ending_signals.h"
#include "first_touch.h"
#include "parallel.h"

namespace karven {

void start_process(const ProcessSettings &settings)
{
    handle_ending_signals();
    prefer_mapped_rows();
    // Each heap past the first reserves 64 MB of address space as a thread first allocates: under
    // a limit of the address space (ulimit -v), a thread of GDAL's pool would find no memory
    // where the one heap still has some.
    if (settings.heaps > 0) {
        struct rlimit space {};
        const bool limited = ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
        ::mallopt(M_ARENA_MAX, limited ? 1 : settings.heaps);
        if (limited)
            map_rows_of_large_grids(static_cast<std::size_t>(space.rlim_cur));
    }
    worker_count();
}

} // namespace karven
