#pragma once
// Where the user's folder and names lead on this host.
#include <string>

namespace karven {

// The base directory under which the folders lie: the setting's value with a '/' at its end, or
// empty (the current directory) when it is unset or empty.
std::string base_directory(const char *setting);

// An answer as it is used in paths: every backslash becomes '/'.
std::string host_name(std::string answer);

} // namespace karven
