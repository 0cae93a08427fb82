// Reading and writing a 4000 x 4000 raster of each cell type, next to a plain read of the same
// file into a large buffer, the ceiling.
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

template <class T>
void measure(const char *label, const Grid<T> &cells, const char *path)
{
    auto start = std::chrono::steady_clock::now();
    {
        AtomicFile out(path);
        write_raster(out, cells);
        out.publish();
    }
    const double write_s = seconds_since(start);
    const double ceiling = plain_read(path);
    // The grid's memory is obtained and touched apart: the first touch of fresh pages is the
    // kernel's work, whatever reads into them.
    start = std::chrono::steady_clock::now();
    Grid<T> back(cells.rows(), cells.cols());
    for (int i = 0; i < back.rows(); i++)
        for (int j = 0; j < back.cols(); j += 512)
            back[i][j] = T(1);
    const double allocate_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    read_raster(in, path, back);
    const double read_s = seconds_since(start);
    const double mb = static_cast<double>(cells.cells()) * sizeof(T) / 1e6;
    std::printf("%s raster %d x %d, %.1f MB\n", label, cells.rows(), cells.cols(), mb);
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
    measure("16-bit", to_u16(metres, 1000.0), "/tmp/karven-bench_m2.raw");
    measure("32-bit", to_i32(metres, 1000.0), "/tmp/karven-bench_m4.raw");
    return 0;
}
