#pragma once
// Many inputs repaired at once, each on its own: an input that fails never stops the others. As many
// run together as the cores allow and as fit in the memory there is; an input that ran out of memory
// beside others is tried again alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory_budget.h"
#include "raster_repair.h"

namespace karven::fill {

// Hears each input's report as it ends (one at a time): the input's index in `jobs`.
using JobDone = std::function<void(std::size_t index, const RepairReport &report)>;

struct BatchSettings {
    unsigned parallel = 0; // inputs at once; 0: as many as cores and memory allow
    std::uint64_t memory = memory_for_jobs(); // the bytes the inputs may take together
    RepairProgress progress; // in-place progress, given only while one input runs at once
    // The repair of one input: repair_raster, unless a test gives its own.
    std::function<RepairReport(const RepairJob &, const RepairProgress &, const MemoryClaim &)> repair = repair_raster;
};

std::vector<RepairReport> run_batch(const std::vector<RepairJob> &jobs, const BatchSettings &settings,
                                  const JobDone &done = {});

} // namespace karven::fill
