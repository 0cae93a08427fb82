#include "input_file.h"

#include <cerrno>
#include <filesystem>

namespace karven {

bool open_input(std::ifstream &in, const std::string &path)
{
    std::error_code why;
    return open_input(in, path, why);
}

bool open_input(std::ifstream &in, const std::string &path, std::error_code &why)
{
    // The system would take the name as ending at a zero byte, and open another file.
    if (path.find('\0') != std::string::npos) {
        why = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    if (std::filesystem::is_directory(path, why)) {
        why = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    // The stream keeps the system's reason only in errno, set by the open that failed.
    errno = 0;
    in.open(path, std::ios::binary);
    if (in.is_open()) {
        why.clear();
        return true;
    }
    why = errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
    return false;
}

std::string open_failure(const std::string &path, const std::error_code &why)
{
    if (why == std::errc::no_such_file_or_directory)
        return path + ": no such file";
    return path + ": cannot be opened: " + why.message();
}

std::optional<std::uint64_t> size_of_file(const std::string &path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    return size;
}

bool something_at(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

} // namespace karven
