#pragma once
// The progress of a long step of a repair, as the engine tells it: what is done of what. The
// progress in place words it for a person; --progress json gives it to programs, a line each
// (progress_json, beside the report's lines).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace karven {

struct ProgressStep {
    std::string doing;        // "reading", "filling", "writing", "summarising", "joining the tiles", ...
    std::int64_t done = 0;    // of `total` `unit`s
    std::int64_t total = 0;   // 0: not known beforehand (the lines of an ASCII grid, the passes)
    std::string unit;         // "lines", "passes", "groups", "tiles", "windows"; empty for a step told whole
    std::int64_t left = -1;   // the passes: the cells still to fill; -1 elsewhere
    std::string text;         // as shown in place: "filling: pass 3, 120 voids left"
    std::string input;        // the input it concerns, when the run has several
};

using RepairProgress = std::function<void(const ProgressStep &step)>;

// A step told whole: "reading", "joining the tiles".
ProgressStep whole_step(const std::string &doing, const std::string &text = {});

// The lines of a grid read or written: "writing: line 200 of 1000" ("reading: line 200" when the
// total is 0, not known).
ProgressStep lines_step(const std::string &doing, std::int64_t line, std::int64_t total);

// Whether a step is worth telling now: at most ten a second, but always the first of a new step
// and the end of one (done == total), so that a reader sees every step begin and finish.
class ProgressPace {
public:
    bool due(const ProgressStep &step);

private:
    std::chrono::steady_clock::time_point last_{};
    std::string doing_;
    std::string input_;
    bool told_ = false;
};

} // namespace karven
