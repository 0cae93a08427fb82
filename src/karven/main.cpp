// karven: supervised elimination of pits in digital elevation models.
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "key_press.h"
#include "paths.h"
#include "process_start.h"
#include "run.h"

int main()
{
    karven::start_process({});
    karven::Console console{std::cin, std::cout, std::cerr, karven::wait_for_key_press, ::isatty(STDERR_FILENO) == 1};
    return karven::run(console, karven::base_directory(std::getenv("KARVEN_IMAGES_DIR")));
}
