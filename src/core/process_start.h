#pragma once
// What a program sets for its whole process, once, first thing in main, before any thread starts.

namespace karven {

struct ProcessSettings {
    // One heap for every thread: for tiles repaired side by side, each allocating its grid a row
    // at a time.
    bool one_heap = false;
};

// The ending signals handled, the allocator's choices made, the cores the process may use read.
void start_process(const ProcessSettings &settings);

} // namespace karven
