#pragma once
// The temporary file or folder in which a target is made before it takes the target's place.
// It is named after its target, under a random part of its own, and locked while it is made: a run
// killed outright (SIGKILL, a lost host) leaves it behind unlocked, and the next run that writes
// the same target takes it away, while one still at work keeps its own.
#include <string>
#include <vector>

namespace karven {

// Creates the temporary file of `target` in the target's folder and returns its descriptor, open
// for writing, which holds the lock until it is closed: once the file is complete. `path` is set to
// its name. A target named up to the system's limit gets a short name of its own, which no run
// takes away. Throws OutputError when it cannot.
int create_temporary_file(const std::string &target, std::string &path);

// The same for a folder; the descriptor (of the folder) holds the lock until it is closed.
int create_temporary_folder(const std::string &target, std::string &path);

// Takes away, with what they hold, the temporaries of `targets` that no live run is making: those
// an earlier run left when it was killed. For a stage run again, which may find its targets in
// place and make none of them. A temporary that is complete and about to take its target's place
// is not locked: a run of the same target at the same moment may find its own taken away, and fail
// with its message.
void remove_abandoned_temporaries(const std::vector<std::string> &targets);

} // namespace karven
