#pragma once
// GDAL as the whole process shares it: the messages that name no file, and the settings of a
// program that holds karven's front-end inside it.
#include <optional>
#include <string>
#include <vector>

namespace karven::gdal {

// What GDAL said that names no file of ours (its own threads, which decode and encode blocks,
// tell nobody which file they work for) since it was last asked, in the order said. GDAL never
// prints on its own.
std::vector<std::string> unattributed_messages();

// For a front-end inside another program (the Python module), called before its first run: the
// process's GDAL stays the program's, its block cache's size and its handler of GDAL's messages
// (which then hears those that name no file, never taken for a run's). Nothing without GDAL.
void leave_gdal_settings_to_program();

// Held by such a front-end while its run lasts: the GDAL configuration that a run sets for its
// reads (GDAL_NUM_THREADS, for the whole process and for this thread) is the program's again
// at the end.
class ProgramsGdalConfigKept {
public:
    ProgramsGdalConfigKept();
    ~ProgramsGdalConfigKept();
    ProgramsGdalConfigKept(const ProgramsGdalConfigKept &) = delete;
    ProgramsGdalConfigKept &operator=(const ProgramsGdalConfigKept &) = delete;

private:
    std::optional<std::string> global_, this_threads_;
};

} // namespace karven::gdal
