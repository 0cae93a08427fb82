#include "raster.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "errors.h"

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

// Reads about a mebibyte of rows at a time, straight from the file, then places each row: rows
// shorter than the stream's own buffer would otherwise be copied through it one by one.
template <class T>
void read_rows(std::istream &in, const std::string &name, Grid<T> &cells)
{
    const std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(cells.cols());
    const int rows_per_block = static_cast<int>(std::max<std::size_t>(1, (std::size_t{1} << 20) / row_bytes));
    std::vector<char> block(row_bytes * static_cast<std::size_t>(std::min(rows_per_block, cells.rows())));
    for (int first = 0; first < cells.rows(); first += rows_per_block) {
        const int count = std::min(rows_per_block, cells.rows() - first);
        const auto wanted = static_cast<std::streamsize>(row_bytes * static_cast<std::size_t>(count));
        const std::streamsize got = in.rdbuf()->sgetn(block.data(), wanted);
        if (got != wanted)
            throw FormatError(name + ": the raster ends in row " +
                              std::to_string(first + static_cast<int>(static_cast<std::size_t>(got) / row_bytes)) +
                              " of " + std::to_string(cells.rows()));
        for (int k = 0; k < count; k++) {
            std::memcpy(cells[first + k], block.data() + row_bytes * static_cast<std::size_t>(k), row_bytes);
            to_or_from_little_endian(cells[first + k], cells.cols());
        }
    }
}

template <class T>
void write_rows(ByteSink &sink, const Grid<T> &cells)
{
    std::vector<T> row(static_cast<std::size_t>(cells.cols()));
    for (int i = 0; i < cells.rows(); i++) {
        std::copy(cells[i], cells[i] + cells.cols(), row.begin());
        to_or_from_little_endian(row.data(), cells.cols());
        sink.write(reinterpret_cast<const char *>(row.data()), row.size() * sizeof(T));
    }
}

} // namespace

void check_raster_size(const std::string &name, std::uint64_t found_bytes, int rows, int cols,
                       int cell_bytes)
{
    const std::uint64_t expected =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(cell_bytes);
    if (found_bytes < expected)
        throw FormatError(name + ": the raster is too short: " + std::to_string(rows) + " rows x " +
                          std::to_string(cols) + " columns x " + std::to_string(cell_bytes) +
                          " bytes need " + std::to_string(expected) + " bytes, the file has " +
                          std::to_string(found_bytes));
}

void read_raster(std::istream &in, const std::string &name, Grid<unsigned short> &cells)
{
    naming_read_errors(name, [&] { read_rows(in, name, cells); });
}

void read_raster(std::istream &in, const std::string &name, Grid<int> &cells)
{
    naming_read_errors(name, [&] { read_rows(in, name, cells); });
}

void write_raster(ByteSink &sink, const Grid<unsigned short> &cells) { write_rows(sink, cells); }

void write_raster(ByteSink &sink, const Grid<int> &cells) { write_rows(sink, cells); }

} // namespace karven
