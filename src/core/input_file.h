#pragma once
// Opening the files a run reads.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace karven {

// Opens `path` for reading in binary mode unless it is a folder; false when it cannot be opened.
bool open_input(std::ifstream &in, const std::string &path);

// The same, with the system's reason in `why` when it cannot be opened.
bool open_input(std::ifstream &in, const std::string &path, std::error_code &why);

// The message for an input that could not be opened, naming it: "in.asc: no such file", else
// the system's reason ("in.asc: cannot be opened: Permission denied").
std::string open_failure(const std::string &path, const std::error_code &why);

// The size of the file at `path`, when it can be told.
std::optional<std::uint64_t> size_of_file(const std::string &path);

// Whether anything at all stands at `path`.
bool something_at(const std::string &path);

} // namespace karven
