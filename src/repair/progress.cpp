/*
 * Builds the progress events of a repair's steps and thins them out: the pace remembers the time,
 * step and input of the last event it let through.
 */
#include "progress.h"

namespace karven {

ProgressStep whole_step(RepairStep step, const std::string &file)
{
    ProgressStep event;
    event.step = step;
    event.file = file;
    return event;
}

ProgressStep lines_step(RepairStep step, std::int64_t line, std::int64_t total)
{
    ProgressStep event;
    event.step = step;
    event.done = line;
    event.total = total;
    event.unit = Counted::lines;
    return event;
}

bool ProgressPace::due(const ProgressStep &step)
{
    const auto now = std::chrono::steady_clock::now();
    const bool new_step = !told_ || step.step != step_ || step.input != input_;
    // A total of 0 is not known, so it never counts as an end.
    const bool ended = step.total > 0 && step.done == step.total;
    if (!new_step && !ended && now - last_ < std::chrono::milliseconds(100))
        return false;
    last_ = now;
    step_ = step.step;
    input_ = step.input;
    told_ = true;
    return true;
}

} // namespace karven
