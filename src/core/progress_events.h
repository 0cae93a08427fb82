#pragma once
// The progress of a long step, as the core and the engine tell it: facts, never text. Each
// front-end words them its own way.
#include <functional>

namespace karven {

// Called with the row about to be read or the rows written, for rows 100, 200, ...
using RowProgress = std::function<void(int row)>;

} // namespace karven
