#include "input_file.h"

#include <filesystem>

namespace karven {

bool open_input(std::ifstream &in, const std::string &path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return false;
    in.open(path, std::ios::binary);
    return in.is_open();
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
