// karven: supervised elimination of pits in digital elevation models.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "key_press.h"
#include "paths.h"
#include "run.h"
#include "temporary_files.h"

namespace {

// A run ended by a signal leaves none of its temporary files behind.
extern "C" void remove_temporaries_and_end(int signal_number)
{
    karven::remove_temporaries();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

int main()
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(signal_number, remove_temporaries_and_end);
    // A closed pipe and a file size limit make the write fail, with a message and status 1,
    // rather than kill the run with its temporary files.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    karven::Console console{std::cin, std::cout, std::cerr, karven::wait_for_key_press, ::isatty(STDERR_FILENO) == 1};
    return karven::run(console, karven::base_directory(std::getenv("KARVEN_IMAGES_DIR")));
}
