// Writing a 4000 x 4000 grid of metres as a raster of each cell type and reading it back into
// metres, next to a plain read of the same file into a large buffer, the ceiling.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "atomic_file.h"
#include "raster.h"
#include "terrain.h"
#include "unit_conversion.h"

using namespace karven;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double plain_read(const char *path)
{
    const auto start = std::chrono::steady_clock::now();
    FILE *f = std::fopen(path, "rb");
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {
    }
    std::fclose(f);
    return seconds_since(start);
}

// Writes the grid in millimetres as a raster of `bits`, then reads it back into metres.
void measure(const char *label, const Grid<double> &metres, int bits, const char *path)
{
    auto start = std::chrono::steady_clock::now();
    {
        AtomicFile out(path);
        write_raster_in_unit(out, metres, bits, 1000.0);
        out.publish();
    }
    const double write_s = seconds_since(start);
    const double ceiling = plain_read(path);
    // The grid's memory is obtained and touched apart: the first touch of fresh pages is the
    // kernel's work, whatever reads into them.
    start = std::chrono::steady_clock::now();
    Grid<double> back(metres.rows(), metres.cols());
    for (int i = 0; i < back.rows(); i++)
        for (int j = 0; j < back.cols(); j += 512)
            back[i][j] = 1.0;
    const double allocate_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    read_raster_in_metres(in, path, bits, 3, back);
    const double read_s = seconds_since(start);
    const double mb = static_cast<double>(metres.cells()) * bits / 8 / 1e6;
    std::printf("%s raster %d x %d, %.1f MB\n", label, metres.rows(), metres.cols(), mb);
    std::printf("  write %7.3f s %8.1f MB/s\n", write_s, mb / write_s);
    std::printf("  read  %7.3f s %8.1f MB/s   plain read %7.3f s %8.1f MB/s   ratio %.2f\n", read_s, mb / read_s,
                ceiling, mb / ceiling, read_s / ceiling);
    std::printf("  obtaining and first touching the grid %7.3f s\n", allocate_s);
    std::remove(path);
}

} // namespace

int main()
{
    const Grid<double> metres = bench::terrain(4000, 4000);
    measure("16-bit", metres, 16, "/tmp/karven-bench_m2.raw");
    measure("32-bit", metres, 32, "/tmp/karven-bench_m4.raw");
    return 0;
}
