#pragma once
// The real programs run in a temporary folder, with what they print kept.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "session.h"

namespace karven::testing {

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// Runs `command` (a shell command line) in `folder`, standard input from `input`.
inline ProgramRun run_in_folder(const TempFolder &folder, const std::string &command, const std::string &input = "")
{
    folder.write(".stdin", input);
    const std::string line = "cd '" + folder.path().string() + "' && env -u KARVEN_IMAGES_DIR " + command +
                             " < .stdin > .stdout 2> .stderr";
    const int raw = std::system(line.c_str());
    ProgramRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, folder.read(".stdout"), folder.read(".stderr")};
    for (const char *name : {".stdin", ".stdout", ".stderr"})
        std::filesystem::remove(folder.path() / name);
    return r;
}

// The bundled sample DEM, as its file holds it.
inline std::string sample_text()
{
    std::ifstream in(KARVEN_SAMPLE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// karven with its answers.
inline ProgramRun run_karven(const TempFolder &folder, const std::string &answers)
{
    return run_in_folder(folder, "'" KARVEN_BINARY "'", answers);
}

// karven-fill with its arguments, as a shell would split them.
inline ProgramRun run_karven_fill(const TempFolder &folder, const std::string &arguments)
{
    return run_in_folder(folder, "'" KARVEN_FILL_BINARY "' " + arguments);
}

} // namespace karven::testing
