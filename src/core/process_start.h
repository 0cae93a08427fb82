#pragma once
// What a program sets for its whole process, once, first thing in main, before any thread starts.

namespace karven {

struct ProcessSettings {
    int heaps = 0; // the allocator's arenas; 0: as many as it chooses
};

// The ending signals handled, the allocator's choices made, the cores the process may use read.
void start_process(const ProcessSettings &settings);

} // namespace karven
