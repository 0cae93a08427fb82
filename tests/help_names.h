#pragma once
// The names of the options that --help lists, as the tests of its text against the parser and the
// manual page read them.
#include <set>
#include <sstream>
#include <string>

namespace karven::testing {

// The names that begin the lines of --help's option list: "  -f, --of FORMAT ..." names -f and --of.
inline std::set<std::string> names_in_help(const std::string &help)
{
    std::set<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  -"))
            continue;
        std::istringstream tokens(line);
        for (std::string token; tokens >> token;) {
            const bool more = token.ends_with(',');
            names.insert(more ? token.substr(0, token.size() - 1) : token);
            if (!more)
                break;
        }
    }
    return names;
}

} // namespace karven::testing
