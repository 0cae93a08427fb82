#include "raster.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "errors.h"
#include "parallel.h"
#include "unit_conversion.h"

namespace karven {
namespace {

template <class T>
T swapped(T value)
{
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(value)));
    else
        return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(value)));
}

// The cells of a row as they lie on disk, on a little-endian host; swapped in place elsewhere.
template <class T>
void to_or_from_little_endian([[maybe_unused]] T *row, [[maybe_unused]] int cols)
{
    if constexpr (std::endian::native == std::endian::big)
        for (int j = 0; j < cols; j++)
            row[j] = swapped(row[j]);
}

// About `bytes` of rows, at least one.
int rows_per_block(std::size_t row_bytes, int rows, std::size_t bytes)
{
    return std::min(rows, static_cast<int>(std::max<std::size_t>(1, bytes / row_bytes)));
}

// Where the integers of a raster's rows lie between their reading and their conversion: two
// blocks of about 2 MB of rows, taken in turn, or the rows of a staging grid that keeps them all.
template <class T>
class RowsRead {
public:
    RowsRead(int cols, int block_rows, T *const *staging) : cols_(cols), block_rows_(block_rows), staging_(staging)
    {
        if (staging_ == nullptr)
            for (std::vector<T> &block : blocks_)
                block.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(block_rows));
    }

    T *row(int i)
    {
        if (staging_ != nullptr)
            return staging_[i];
        return blocks_[static_cast<std::size_t>(i / block_rows_ % 2)].data() +
               static_cast<std::size_t>(i % block_rows_) * static_cast<std::size_t>(cols_);
    }

    // Reads `count` rows of `row_bytes`, from row `first` of `rows`: a block at once, or row by row
    // into a staging grid.
    void read(std::istream &in, const std::string &name, int first, int count, int rows, std::size_t row_bytes)
    {
        const int pieces = staging_ != nullptr ? count : 1;
        const auto piece_bytes = static_cast<std::streamsize>(row_bytes * static_cast<std::size_t>(count / pieces));
        for (int k = 0; k < pieces; k++) {
            const std::streamsize got = in.rdbuf()->sgetn(reinterpret_cast<char *>(row(first + k)), piece_bytes);
            if (got != piece_bytes)
                throw FormatError(name + ": the raster ends in row " +
                                  std::to_string(first + k + static_cast<int>(static_cast<std::size_t>(got) / row_bytes)) +
                                  " of " + std::to_string(rows));
        }
    }

private:
    int cols_;
    int block_rows_;
    T *const *staging_;
    std::vector<T> blocks_[2];
};

// Reads blocks of about 2 MB of rows, each while the one before is converted on every core: the
// system's copy from the file, the conversion and the first writes to the grid's pages, which
// is left untouched until then, all go on at once. The extremes are taken on the way.
template <class T>
Range<double> read_in_metres(std::istream &in, const std::string &name, double factor, Grid<double> &metres,
                             T *const *staging)
{
    const int rows = metres.rows(), cols = metres.cols();
    const std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(cols);
    const int block_rows = rows_per_block(row_bytes, rows, std::size_t{2} << 20);
    const unsigned workers = metres.cells() >= parallel_scan_cells ? workers_here() : 1;
    RowsRead<T> read(cols, block_rows, staging);
    // Each worker's extremes; the cells are finite numbers, so infinities start them.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<Range<double>> seen(workers, Range<double>{inf, -inf});
    const auto read_next = [&](int first) { read.read(in, name, first, std::min(block_rows, rows - first), rows, row_bytes); };
    const auto convert_block = [&](int first) {
        const int count = std::min(block_rows, rows - first);
        const unsigned parts = std::min<unsigned>(workers, static_cast<unsigned>(count));
        run_in_parallel(parts, [&](unsigned k) {
            const int from = static_cast<int>(static_cast<std::int64_t>(count) * k / parts);
            const int to = static_cast<int>(static_cast<std::int64_t>(count) * (k + 1) / parts);
            Range<double> r = seen[k];
            for (int i = from; i < to; i++) {
                T *row = read.row(first + i);
                to_or_from_little_endian(row, cols);
                double *out = metres[first + i];
                for (int j = 0; j < cols; j++) {
                    const double v = elevation_of(static_cast<int>(row[j]), factor);
                    out[j] = v;
                    r.min = v < r.min ? v : r.min;
                    r.max = v > r.max ? v : r.max;
                }
            }
            seen[k] = r;
        });
    };
    read_next(0);
    for (int first = 0; first < rows; first += block_rows) {
        const int next = first + block_rows;
        if (next < rows)
            run_alongside([&] { read_next(next); }, [&] { convert_block(first); });
        else
            convert_block(first);
    }
    Range<double> all = seen[0];
    for (const Range<double> &r : seen) {
        all.min = r.min < all.min ? r.min : all.min;
        all.max = r.max > all.max ? r.max : all.max;
    }
    return all;
}

// Converts blocks of about 2 MB of rows and writes each while the next is converted: the disk is
// kept busy and no whole grid of integers is ever held. The system copies a block into the page
// cache at twice the speed while it is still in the processor's cache, which a larger one is no
// longer; a few threads convert such a block in less time than its writing takes.
template <class T>
void write_in_unit(ByteSink &sink, const Grid<double> &metres, double coef)
{
    const int cols = metres.cols();
    const std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(cols);
    const int block_rows = rows_per_block(row_bytes, metres.rows(), std::size_t{2} << 20);
    const unsigned workers = metres.cells() >= parallel_scan_cells ? std::min(workers_here(), 4u) : 1;
    std::vector<T> converting(static_cast<std::size_t>(cols) * static_cast<std::size_t>(block_rows));
    std::vector<T> writing(converting.size());
    std::size_t pending = 0; // bytes of `writing` still to be written
    const auto write_pending = [&] {
        if (pending > 0)
            sink.write(reinterpret_cast<const char *>(writing.data()), pending);
    };
    for (int first = 0; first < metres.rows(); first += block_rows) {
        const int count = std::min(block_rows, metres.rows() - first);
        const auto convert = [&] {
            run_in_parallel(std::min<unsigned>(workers, static_cast<unsigned>(count)), [&](unsigned k) {
                const unsigned parts = std::min<unsigned>(workers, static_cast<unsigned>(count));
                const int from = first + static_cast<int>(static_cast<std::int64_t>(count) * k / parts);
                const int to = first + static_cast<int>(static_cast<std::int64_t>(count) * (k + 1) / parts);
                for (int i = from; i < to; i++) {
                    T *at = converting.data() + static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols);
                    const double *row = metres[i];
                    for (int j = 0; j < cols; j++)
                        at[j] = static_cast<T>(static_cast<long long>(to_unit_integer(row[j], coef)));
                    to_or_from_little_endian(at, cols);
                }
            });
        };
        run_alongside(write_pending, convert);
        converting.swap(writing);
        pending = row_bytes * static_cast<std::size_t>(count);
    }
    write_pending();
}

} // namespace

void check_raster_size(const std::string &name, std::uint64_t found_bytes, int rows, int cols,
                       int cell_bytes, RasterSize rule)
{
    const std::uint64_t expected =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(cell_bytes);
    if (found_bytes < expected)
        throw FormatError(name + ": the raster is too short: " + std::to_string(rows) + " rows x " +
                          std::to_string(cols) + " columns x " + std::to_string(cell_bytes) +
                          " bytes need " + std::to_string(expected) + " bytes, the file has " +
                          std::to_string(found_bytes));
    if (rule == RasterSize::exact && found_bytes > expected)
        throw FormatError(name + ": the raster is too long: " + std::to_string(rows) + " rows x " +
                          std::to_string(cols) + " columns x " + std::to_string(cell_bytes) +
                          " bytes need " + std::to_string(expected) + " bytes, the file has " +
                          std::to_string(found_bytes));
}

Range<double> read_raster_in_metres(std::istream &in, const std::string &name, int bits, int unit, Grid<double> &metres)
{
    Range<double> range;
    naming_read_errors(name, [&] {
        if (bits == 16)
            range = read_in_metres<unsigned short>(in, name, metres_per_unit[unit], metres, nullptr);
        else
            range = read_in_metres<int>(in, name, metres_per_unit[unit], metres, nullptr);
    });
    return range;
}

Range<double> read_staged_raster_in_metres(std::istream &in, const std::string &name, int unit,
                                           Grid<unsigned short> &staging, Grid<double> &metres)
{
    Range<double> range;
    naming_read_errors(name, [&] {
        range = read_in_metres<unsigned short>(in, name, metres_per_unit[unit], metres, staging.row_pointers());
    });
    return range;
}

void write_raster_in_unit(ByteSink &sink, const Grid<double> &metres, int bits, double coef)
{
    if (bits == 16)
        write_in_unit<unsigned short>(sink, metres, coef);
    else
        write_in_unit<int>(sink, metres, coef);
}

} // namespace karven
