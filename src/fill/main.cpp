// karven-fill: the repair of karven as a command, for scripts and pipelines.
#include <malloc.h>

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "fill_run.h"
#include "first_touch.h"
#include "signals.h"

int main(int argc, char **argv)
{
    karven::handle_ending_signals();
    karven::prefer_mapped_rows();
    // Tiles repaired side by side each allocate their grid a row at a time. In arenas of their
    // own, every row grows a heap by a system call that stops the other threads' page faults; one
    // arena grows in large steps and its lock is held only for the moment of an allocation.
    ::mallopt(M_ARENA_MAX, 1);
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return karven::fill::run_fill(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
    } catch (const std::bad_alloc &) {
        std::cerr << "karven-fill: not enough memory\n";
    } catch (const std::exception &e) {
        std::cerr << "karven-fill: an internal error stopped the run: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "karven-fill: an internal error stopped the run\n";
    }
    return 1;
}
