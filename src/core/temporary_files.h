#pragma once
// The temporary files of a run that are not yet in place nor removed, so that a run ended by a
// signal can take them away.
#include <string>

namespace karven {

void register_temporary(const std::string &path);
void unregister_temporary(const std::string &path);

// Removes every registered file, then every registered folder (made empty by then). Only
// async-signal-safe calls: for a signal handler.
void remove_temporaries() noexcept;

} // namespace karven
