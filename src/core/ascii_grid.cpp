#include "ascii_grid.h"

#include <algorithm>
#include <vector>

#include "ascii_body.h"
#include "errors.h"
#include "fixed_format.h"
#include "number_tokens.h"
#include "parallel.h"
#include "token_reader.h"

namespace karven {
namespace {

class HeaderReader {
public:
    HeaderReader(TokenReader &tokens, const std::string &name) : tokens_(tokens), name_(name) {}

    std::string_view token_for(const std::string &what)
    {
        std::string_view token;
        if (!tokens_.next(token))
            throw FormatError(name_ + ": the file ends before " + what);
        return token;
    }

    std::string_view value_of(const char *keyword)
    {
        token_for(std::string("the ") + keyword + " line of the header");
        return token_for(std::string("the value of ") + keyword);
    }

    [[noreturn]] void malformed(const char *keyword, std::string_view token, const char *expected)
    {
        throw FormatError(name_ + ": line " + std::to_string(tokens_.line()) + ": " + keyword + " is '" +
                          shown(token) + "', " + expected);
    }

    int dimension(const char *keyword)
    {
        const std::string_view token = value_of(keyword);
        const auto value = parse_int(token);
        if (!value || *value <= 0)
            malformed(keyword, token, "not a whole number above 0 within the range of int");
        return *value;
    }

    double real(const char *keyword)
    {
        const std::string_view token = value_of(keyword);
        const auto value = parse_decimal(token);
        if (!value)
            malformed(keyword, token, "not a finite decimal number");
        return *value;
    }

    std::string shown(std::string_view token) const
    {
        constexpr std::size_t longest = 40;
        if (token.size() > longest || tokens_.cut())
            return std::string(token.substr(0, longest)) + "...";
        return std::string(token);
    }

private:
    TokenReader &tokens_;
    const std::string &name_;
};

} // namespace

AsciiGrid read_ascii_grid(std::istream &in, const std::string &name, const RowProgress &progress,
                          std::optional<std::uint64_t> byte_size)
{
    TokenReader tokens(in);
    HeaderReader header_reader(tokens, name);
    AsciiGrid grid;
    AsciiHeader &h = grid.header;
    h.nb_col = header_reader.dimension("ncols");
    h.nb_lig = header_reader.dimension("nrows");
    h.x_min = header_reader.real("xllcorner");
    h.y_min = header_reader.real("yllcorner");
    h.cell_size = header_reader.real("cellsize");

    // The sixth pair is optional in practice: a number where its keyword stands is the first cell.
    std::string_view sixth = header_reader.token_for("the nodata_value line of the header");
    const std::optional<double> first_cell = parse_decimal(sixth);
    if (!first_cell) {
        const std::string_view token = header_reader.token_for("the value of nodata_value");
        const auto nodata = parse_any_real(token);
        if (!nodata)
            header_reader.malformed("nodata_value", token, "not a number");
        h.nodata = *nodata;
    }

    const std::int64_t cells = std::int64_t{h.nb_lig} * h.nb_col;
    // Each value takes at least one character and one separator, but the last needs no separator.
    if (byte_size && static_cast<std::uint64_t>(2 * cells - 1) > *byte_size)
        throw FormatError(name + ": the file is too short to hold nrows x ncols = " + std::to_string(cells) +
                          " values (" + std::to_string(*byte_size) + " bytes)");
    grid.cells = Grid<double>(h.nb_lig, h.nb_col);

    std::int64_t first = 0;
    if (first_cell) {
        grid.cells[0][0] = *first_cell;
        first = 1;
    }
    const BodySource body{tokens.unread(), tokens.line(), in};
    BodyReading how;
    how.workers = worker_count();
    read_ascii_body(body, name, grid.cells, first, progress, how);
    return grid;
}

namespace {

// Text built in a buffer that grows as needed; `size` bytes of it are used.
struct TextBlock {
    std::vector<char> bytes;
    std::size_t size = 0;
};

// Formats rows [first, last) as "%lf\t" values into `text`.
void format_rows(const Grid<double> &cells, int first, int last, TextBlock &text)
{
    // Counted in a local: the blocks of neighbouring workers share cache lines.
    std::size_t size = 0;
    for (int i = first; i < last; i++) {
        const double *row = cells[i];
        for (int j = 0; j < cells.cols(); j++) {
            if (text.bytes.size() - size < fixed6_max_chars + 1)
                text.bytes.resize(2 * text.bytes.size() + fixed6_max_chars + 1);
            char *at = text.bytes.data() + size;
            const std::size_t n = format_fixed6(row[j], at);
            at[n] = '\t';
            size += n + 1;
        }
    }
    text.size = size;
}

} // namespace

void write_ascii_grid(ByteSink &sink, const Grid<double> &cells, double x_min, double y_min, double cell_size,
                      unsigned workers, const RowProgress &progress)
{
    std::string header = "ncols " + std::to_string(cells.cols()) + "\nnrows " + std::to_string(cells.rows()) +
                         "\nxllcorner " + fixed6(x_min) + "\nyllcorner " + fixed6(y_min) + "\ncellsize " +
                         fixed6(cell_size) + "\nnodata_value -9999.9999\n";
    sink.write(header.data(), header.size());

    // Blocks of about two million cells: each worker formats a run of rows into its own buffer,
    // and while the workers format a block, the block before it is written, in order.
    const unsigned threads = cells.cells() >= parallel_write_cells ? std::max(1u, workers) : 1;
    const int rows_per_block = std::max(1, static_cast<int>((std::int64_t{1} << 21) / cells.cols()));
    const std::size_t expected = static_cast<std::size_t>(rows_per_block) * static_cast<std::size_t>(cells.cols()) * 12;
    std::vector<TextBlock> formatting(threads), writing(threads);
    for (auto *set : {&formatting, &writing})
        for (TextBlock &t : *set)
            t.bytes.resize(expected / threads + fixed6_max_chars + 1);
    const auto write_all = [&sink](const std::vector<TextBlock> &texts) {
        for (const TextBlock &text : texts)
            sink.write(text.bytes.data(), text.size);
    };
    for (int first = 0; first < cells.rows(); first += rows_per_block) {
        const int last = std::min(cells.rows(), first + rows_per_block);
        const int rows = last - first;
        const auto format = [&] {
            run_in_parallel(threads, [&](unsigned k) {
                const int from = first + static_cast<int>(static_cast<std::int64_t>(rows) * k / threads);
                const int to = first + static_cast<int>(static_cast<std::int64_t>(rows) * (k + 1) / threads);
                format_rows(cells, from, to, formatting[k]);
            });
        };
        if (first == 0)
            format();
        else
            run_alongside([&] { write_all(writing); }, format);
        if (progress && first > 0)
            progress(first);
        formatting.swap(writing);
    }
    write_all(writing);
}

} // namespace karven
