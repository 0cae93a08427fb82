#pragma once
// The progress of a long step, as the core and the engine tell it: facts, never text. Each
// front-end words them its own way (a line in place, a line of JSON, a callback).
#include <cstdint>
#include <functional>
#include <string>

namespace karven {

// Called with the row about to be read or the rows written, for rows 100, 200, ...
using RowProgress = std::function<void(int row)>;

// What a repair is doing.
enum class RepairStep {
    reading,
    summarising,    // the tiles or windows, each alone
    joining_tiles,  // what crosses the tiles' edges
    joining_windows,
    counting,       // the cells that the windows' finishes filled
    checking_cells, // the output's cells, before it is written
    filling,
    writing,
    recording, // what the outputs written are, in the work folder
    done,      // an input of a batch
};

// What a step counts.
enum class Counted { nothing, lines, passes, groups, tiles, windows, inputs };

struct ProgressEvent {
    RepairStep step = RepairStep::reading;
    std::int64_t done = 0;  // of `total` `unit`s
    std::int64_t total = 0; // 0: not known beforehand (the lines of an ASCII grid, the passes)
    Counted unit = Counted::nothing; // nothing: a step told whole
    std::int64_t left = -1;          // the passes: the cells still to fill; -1 elsewhere
    bool voids_left = true;          // the passes: those cells are voids, else cells at the minimum
    double cells = 0.0, seconds = 0.0; // tiles and windows: the cells of those done, in so many seconds
    std::string file;  // the file a step told whole writes, when it names one
    std::string input; // the input it concerns, when the run has several
};

using ProgressListener = std::function<void(const ProgressEvent &event)>;

} // namespace karven
