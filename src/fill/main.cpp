// karven-fill: the repair of karven as a command, for scripts and pipelines.
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fill_run.h"
#include "process_start.h"

int main(int argc, char **argv)
{
    karven::start_process({.one_heap = true});
    const std::vector<std::string> args(argv + 1, argv + argc);
    return karven::fill::run_fill(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
