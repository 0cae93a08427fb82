#pragma once
// The engine's refusals in karven-fill's words: each names the option that would have made the
// job one it does.
#include <string>

#include "refusal.h"
#include "repair_job.h"

namespace karven::fill {

std::string refusal_text(const Refusal &refusal);

// A report's error, when the engine refused its job, in these words.
void word_refusal(RepairReport &report);

} // namespace karven::fill
