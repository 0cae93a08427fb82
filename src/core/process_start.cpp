#include "process_start.h"

#include <malloc.h>

#include "ending_signals.h"
#include "first_touch.h"
#include "parallel.h"

namespace karven {

void start_process(const ProcessSettings &settings)
{
    handle_ending_signals();
    prefer_mapped_rows();
    // In arenas of their own, every row grows a heap by a system call that stops the other
    // threads' page faults; one arena grows in large steps and its lock is held only for the
    // moment of an allocation.
    if (settings.one_heap)
        ::mallopt(M_ARENA_MAX, 1);
    worker_count();
}

} // namespace karven
