#pragma once
// The temporary files of a run that are not yet in place nor removed, so that a run ended by a
// signal can take them away. Any thread may register and unregister at any time.
#include <string>

namespace karven {

// A registered folder is one of the run's own, removed with everything in it.
void register_temporary(const std::string &path);
void unregister_temporary(const std::string &path);

// Removes every registered file and folder. Only async-signal-safe calls, for the end of a run
// that a signal ends: from then on the registry keeps every path it is given, and a file
// registered after this call is removed at once.
void remove_temporaries() noexcept;

} // namespace karven
