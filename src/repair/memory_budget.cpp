#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace karven::fill {
namespace {

// The first number of a file (a control group's limit, a count of pages), if it begins with one.
std::optional<std::uint64_t> first_number_in(const std::string &path)
{
    std::ifstream in(path);
    std::uint64_t value = 0;
    in >> value;
    return in ? std::optional(value) : std::nullopt;
}

// The address space the process may still take, under a limit of it (ulimit -v).
std::optional<std::uint64_t> address_space_left()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The first number of statm: the pages of address space the process holds.
    const std::optional<std::uint64_t> pages = first_number_in("/proc/self/statm");
    const auto held = pages.value_or(0) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > held ? limit.rlim_cur - held : 0;
}

} // namespace

std::uint64_t bytes_needed(const RepairJob &job, int rows, int cols)
{
    const std::uint64_t n = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    // The working grid, the filling's position sets and the flags of the voids at the border,
    // then the text buffers of an ASCII grid: two blocks read ahead and two sets of formatted
    // rows, each bounded.
    std::uint64_t bytes = n * 8 + n / 2 + n / 8;
    // Voids kept by distance or size: a component's number and two flags a cell.
    if (job.max_distance || job.max_void)
        bytes += n * 4 + n / 4;
    if (job.input_format == DemFormat::ascii)
        bytes += std::min<std::uint64_t>(n * 16, std::uint64_t{32} << 20);
    if (job.output_format == DemFormat::ascii)
        bytes += std::min<std::uint64_t>(n * 24, std::uint64_t{96} << 20);
    // GDAL's reading and writing go through a band of rows of 8 MB at a time, and through its
    // block cache of 64 MB, which never holds more than the raster.
    if (job.input_format == DemFormat::gdal || job.output_format == DemFormat::gdal)
        bytes += std::min<std::uint64_t>(n * 8, std::uint64_t{8} << 20) +
                 std::min<std::uint64_t>(n * 8, std::uint64_t{64} << 20);
    // A guided fill: the guide on the grid (and GDAL's warp of it while it is read), the guide's
    // correction, a mark a cell.
    if (job.guide)
        bytes += n * 24 + n;
    return bytes + (std::uint64_t{2} << 20);
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

std::uint64_t memory_available()
{
    std::optional<std::uint64_t> available;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") {
            available = kib * 1024;
            break;
        }
    const auto within = [&](std::uint64_t limit) { available = available ? std::min(*available, limit) : limit; };
    // Within a control group's limit, if it has one ("max", read as nothing, is none).
    const std::optional<std::uint64_t> max = first_number_in("/sys/fs/cgroup/memory.max");
    const std::optional<std::uint64_t> used = first_number_in("/sys/fs/cgroup/memory.current");
    if (max && used)
        within(*max > *used ? *max - *used : 0);
    if (const auto left = address_space_left())
        within(*left);
    return available.value_or(std::uint64_t{1} << 30);
}

} // namespace karven::fill
