// karven-fill: the repair of karven as a command, for scripts and pipelines.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "fill_run.h"
#include "process_start.h"

int main(int argc, char **argv)
{
    // Four heaps: with one, GDAL's threads and the tiles side by side wait for its lock (a
    // 10000 x 10000 GeoTIFF in 4.2-4.7 s, against 2.8 s); with one a thread, each keeps what it
    // freed (a mosaic of 900 tiles peaks at 1.5 GB, against 0.9 GB).
    karven::start_process({.heaps = 4});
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
