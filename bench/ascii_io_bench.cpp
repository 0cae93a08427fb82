// Reading and writing a 4000 x 4000 ASCII grid: ours against a plain fscanf("%lf") and
// fprintf("%lf\t") loop on the same data, with the outputs compared byte for byte.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ascii_body.h"
#include "ascii_grid.h"
#include "atomic_file.h"
#include "parallel.h"
#include "terrain.h"

using namespace karven;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads in binary mode so that no line-end translation can hide or create a difference when the
// two outputs are compared.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main()
{
    const int n = 4000;
    Grid<double> grid = bench::terrain(n, n);
    // The margin turns 4000 * 4000 - 3800 * 3800 = 1,560,000 cells into -9999, so the data mixes
    // long runs of one value with varied heights.
    bench::no_data_margin(grid, 100);
    const std::string ours_path = "/tmp/karven-bench-ours.asc", plain_path = "/tmp/karven-bench-plain.asc";

    // Counts the bytes and drops them, so write_ascii_grid can be timed without any file behind
    // it.
    struct NullSink : ByteSink {
        void write(const char *, std::size_t size) override { bytes += size; }
        std::size_t bytes = 0;
    } null_sink;
    auto start = std::chrono::steady_clock::now();
    write_ascii_grid(null_sink, grid, 321606, 4297698, 0.5, worker_count());
    const double format_only = seconds_since(start);

    start = std::chrono::steady_clock::now();
    double before_sync = 0.0;
    {
        // The block ends the file's lifetime inside the timed span, so write_ours covers opening,
        // writing, publishing and the destructor. The reading taken before publish() lets the
        // report show the rest apart as write_ours - before_sync.
        AtomicFile out(ours_path);
        write_ascii_grid(out, grid, 321606, 4297698, 0.5, worker_count());
        before_sync = seconds_since(start);
        out.publish();
    }
    const double write_ours = seconds_since(start);

    start = std::chrono::steady_clock::now();
    {
        FILE *f = std::fopen(plain_path.c_str(), "w");
        // The header has to match the other writer's character for character, or same_bytes is
        // false. The coordinates are written as 321606.0 and 4297698.0 because %lf takes a double,
        // and an int passed there would be undefined behaviour.
        std::fprintf(f, "ncols %d\nnrows %d\nxllcorner %lf\nyllcorner %lf\ncellsize %lf\nnodata_value -9999.9999\n", n,
                     n, 321606.0, 4297698.0, 0.5);
        // Each value is followed by a tab and no newline is put between rows, so all the cells
        // form one long line.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                std::fprintf(f, "%lf\t", grid[i][j]);
        std::fclose(f);
    }
    const double write_plain = seconds_since(start);
    const std::string text = slurp(ours_path);
    // Millions of bytes of the text form, taken from our output. The same figure serves all the
    // rates, for reading as well as writing.
    const double mb = static_cast<double>(text.size()) / 1e6;
    const bool same_bytes = text == slurp(plain_path);

    start = std::chrono::steady_clock::now();
    {
        NullSink single;
        // The last argument is 1 here where the earlier calls pass worker_count(), which gives the
        // one-thread formatting figure.
        write_ascii_grid(single, grid, 321606, 4297698, 0.5, 1);
    }
    const double format_one = seconds_since(start);

    start = std::chrono::steady_clock::now();
    std::ifstream in(ours_path, std::ios::binary);
    const AsciiGrid back = read_ascii_grid(in, ours_path);
    const double read_ours = seconds_since(start);

    // One thread, on a grid whose memory is already obtained and touched.
    std::ifstream again(ours_path, std::ios::binary);
    // Six getline calls step over the six header lines, ncols to nodata_value, so the stream
    // stands at the first cell when the body is parsed. Opening the file and skipping the header
    // stay outside the timing.
    std::string header_line;
    for (int k = 0; k < 6; k++)
        std::getline(again, header_line);
    Grid<double> one_thread(n, n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            one_thread[i][j] = 1.0;
    start = std::chrono::steady_clock::now();
    read_ascii_body({"", 7, again}, ours_path, one_thread, 0, {}, BodyReading{});
    const double read_one = seconds_since(start);

    start = std::chrono::steady_clock::now();
    // Built after the clock starts, so obtaining the grid's memory counts towards the fscanf time,
    // unlike in the one-thread run above.
    Grid<double> plain(n, n);
    {
        FILE *f = std::fopen(ours_path.c_str(), "r");
        char word[64];
        int cols = 0, rows = 0;
        double x = 0, y = 0, c = 0, nodata = 0;
        // Six name and value pairs make twelve conversions, and fewer means the header was not
        // understood. The width 63 leaves room in word[64] for the terminating null.
        if (std::fscanf(f, "%63s %d %63s %d %63s %lf %63s %lf %63s %lf %63s %lf", word, &cols, word, &rows, word, &x, word,
                        &y, word, &c, word, &nodata) != 12)
            return 1;
        // %lf skips leading white space of any kind, so tabs and line ends separate values equally
        // well.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (std::fscanf(f, "%lf", &plain[i][j]) != 1)
                    return 1;
        std::fclose(f);
    }
    const double read_plain = seconds_since(start);
    bool same_values = true;
    // Compares values rather than bits: 0.0 and -0.0 count as equal, while a NaN would count as a
    // difference. The outer loop stops after the first row that differs.
    for (int i = 0; i < n && same_values; i++)
        for (int j = 0; j < n; j++)
            same_values = same_values && back.cells[i][j] == plain[i][j];

    std::printf("ASCII grid %d x %d, %.1f MB\n", n, n, mb);
    std::printf("  write: ours %7.3f s %8.1f MB/s   fprintf %7.3f s %8.1f MB/s   %.1f x   same bytes: %s\n", write_ours,
                mb / write_ours, write_plain, mb / write_plain, write_plain / write_ours, same_bytes ? "yes" : "NO");
    std::printf("         (formatting alone %.3f s, %.1f MB/s on %u threads; the file's sync and rename %.3f s)\n",
                format_only, mb / format_only, worker_count(), write_ours - before_sync);
    std::printf("  read : ours %7.3f s %8.1f MB/s   fscanf  %7.3f s %8.1f MB/s   %.1f x   same values: %s\n", read_ours,
                mb / read_ours, read_plain, mb / read_plain, read_plain / read_ours, same_values ? "yes" : "NO");
    std::printf("  one thread: formatting %.3f s, %.1f MB/s (%.1f x fprintf); parsing into a touched grid %.3f s, "
                "%.1f MB/s (%.1f x fscanf)\n",
                format_one, mb / format_one, write_plain / format_one, read_one, mb / read_one, read_plain / read_one);
    std::remove(ours_path.c_str());
    std::remove(plain_path.c_str());
    // The exit status is 0 when both comparisons hold, so a script can use the run as a check as
    // well as a timing.
    return same_bytes && same_values ? 0 : 1;
}
