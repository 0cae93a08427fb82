#include "ascii_grid.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "errors.h"
#include "fixed_format.h"
#include "number_tokens.h"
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
    std::optional<double> first_cell = parse_decimal(sixth);
    std::int64_t first_cell_line = tokens.line();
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

    std::int64_t read = 0;
    for (int i = 0; i < h.nb_lig; i++) {
        if (i > 0 && i % 100 == 0 && progress)
            progress(i);
        double *row = grid.cells[i];
        for (int j = 0; j < h.nb_col; j++) {
            std::string_view token;
            std::int64_t line = first_cell_line;
            std::optional<double> value;
            if (first_cell) {
                value = first_cell;
                first_cell.reset();
            } else {
                if (!tokens.next(token))
                    throw FormatError(name + ": the grid ends after " + std::to_string(read) + " of the " +
                                      std::to_string(cells) + " values that nrows x ncols call for");
                line = tokens.line();
                value = parse_decimal(token);
                if (!value)
                    throw FormatError(name + ": line " + std::to_string(line) + ": the value '" +
                                      header_reader.shown(token) + "' of row " + std::to_string(i) +
                                      ", column " + std::to_string(j) + " is not a finite decimal number");
            }
            row[j] = *value;
            read++;
        }
    }
    return grid;
}

namespace {

// Collects text in a bounded buffer and hands it to the sink when the buffer is full.
class TextBuffer {
public:
    explicit TextBuffer(ByteSink &sink) : sink_(sink), buffer_(1 << 20) {}
    ~TextBuffer() = default;

    char *room(std::size_t needed)
    {
        if (buffer_.size() - used_ < needed)
            flush();
        return buffer_.data() + used_;
    }
    void commit(std::size_t size) { used_ += size; }
    void append(std::string_view text)
    {
        std::memcpy(room(text.size()), text.data(), text.size());
        commit(text.size());
    }
    void flush()
    {
        if (used_ > 0)
            sink_.write(buffer_.data(), used_);
        used_ = 0;
    }

private:
    ByteSink &sink_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

void append_fixed6(TextBuffer &out, double value)
{
    char *at = out.room(fixed6_max_chars);
    out.commit(format_fixed6(value, at));
}

} // namespace

void write_ascii_grid(ByteSink &sink, const Grid<double> &cells, double x_min, double y_min,
                      double cell_size)
{
    TextBuffer out(sink);
    out.append("ncols " + std::to_string(cells.cols()) + "\nnrows " + std::to_string(cells.rows()) +
               "\nxllcorner ");
    append_fixed6(out, x_min);
    out.append("\nyllcorner ");
    append_fixed6(out, y_min);
    out.append("\ncellsize ");
    append_fixed6(out, cell_size);
    out.append("\nnodata_value -9999.9999\n");
    for (int i = 0; i < cells.rows(); i++) {
        const double *row = cells[i];
        for (int j = 0; j < cells.cols(); j++) {
            char *at = out.room(fixed6_max_chars + 1);
            std::size_t n = format_fixed6(row[j], at);
            at[n] = '\t';
            out.commit(n + 1);
        }
    }
    out.flush();
}

} // namespace karven
