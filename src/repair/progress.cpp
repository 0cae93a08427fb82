#include "progress.h"

namespace karven {

ProgressStep whole_step(const std::string &doing, const std::string &text)
{
    ProgressStep step;
    step.doing = doing;
    step.text = text.empty() ? doing : text;
    return step;
}

ProgressStep lines_step(const std::string &doing, std::int64_t line, std::int64_t total)
{
    ProgressStep step;
    step.doing = doing;
    step.done = line;
    step.total = total;
    step.unit = "lines";
    step.text = doing + ": line " + std::to_string(line) + (total > 0 ? " of " + std::to_string(total) : "");
    return step;
}

bool ProgressPace::due(const ProgressStep &step)
{
    const auto now = std::chrono::steady_clock::now();
    const bool new_step = !told_ || step.doing != doing_ || step.input != input_;
    const bool ended = step.total > 0 && step.done == step.total;
    if (!new_step && !ended && now - last_ < std::chrono::milliseconds(100))
        return false;
    last_ = now;
    doing_ = step.doing;
    input_ = step.input;
    told_ = true;
    return true;
}

} // namespace karven
