#pragma once
// The exit statuses of karven-fill, as its manual page gives them.

namespace karven::fill {

inline constexpr int status_written = 0;
inline constexpr int status_failed = 1;
inline constexpr int status_usage = 2;
inline constexpr int status_lack_of_data = 3;

} // namespace karven::fill
