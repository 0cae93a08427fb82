#pragma once
// The progress of a long step of a repair, as the engine tells it: typed events of what is done
// of what (progress_events.h), which each front-end words (progress_words.h for karven-fill).
#include <chrono>
#include <cstdint>
#include <string>

#include "progress_events.h"

namespace karven {

using ProgressStep = ProgressEvent;
using RepairProgress = ProgressListener;

// A step told whole: reading, joining the tiles; `file` when it writes one.
ProgressStep whole_step(RepairStep step, const std::string &file = {});

// The lines of a grid read or written, of `total` (0: not known).
ProgressStep lines_step(RepairStep step, std::int64_t line, std::int64_t total);

// Whether a step is worth telling now: at most ten a second, but always the first of a new step
// and the end of one (done == total), so that a reader sees every step begin and finish.
class ProgressPace {
public:
    bool due(const ProgressStep &step);

private:
    std::chrono::steady_clock::time_point last_{};
    RepairStep step_ = RepairStep::reading;
    std::string input_;
    bool told_ = false;
};

} // namespace karven
