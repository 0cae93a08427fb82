/*
 * Two independent, stateless string clean-ups for building paths.
 */
#include "paths.h"

#include <algorithm>

namespace karven {

std::string base_directory(const char *setting)
{
    std::string base = setting == nullptr ? "" : setting;
    // Empty stays empty, as a lone '/' would mean the root; back() also needs a character.
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base;
}

std::string host_name(std::string answer)
{
    std::replace(answer.begin(), answer.end(), '\\', '/');
    return answer;
}

} // namespace karven
