#include "ascii_header.h"

#include <array>
#include <cctype>
#include <optional>

#include "errors.h"
#include "fixed_format.h"
#include "grid_extent.h"
#include "number_tokens.h"
#include "printable.h"

namespace karven {
namespace {

struct HeaderToken {
    std::string text;
    std::int64_t line = 0;
    bool cut = false; // longer than the reader keeps
};

enum Keyword { ncols, nrows, xllcorner, xllcenter, yllcorner, yllcenter, cellsize, dx, dy, nodata_value, unknown };
constexpr std::array<const char *, unknown> keyword_names = {
    "ncols", "nrows", "xllcorner", "xllcenter", "yllcorner", "yllcenter", "cellsize", "dx", "dy", "nodata_value"};

Keyword keyword_of(const std::string &token)
{
    for (std::size_t k = 0; k < keyword_names.size(); k++) {
        const std::string_view name = keyword_names[k];
        if (token.size() == name.size() &&
            std::equal(token.begin(), token.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return static_cast<Keyword>(k);
    }
    return unknown;
}

// The values of a header, each checked as what it must be; failures name the file, the line and
// the value.
class ValueReader {
public:
    explicit ValueReader(const std::string &name) : name_(name) {}

    [[noreturn]] void malformed(const char *keyword, const HeaderToken &token, const char *expected) const
    {
        throw FormatError(name_ + ": line " + std::to_string(token.line) + ": " + keyword + " is '" + shown(token) +
                          "', " + expected);
    }

    int dimension(const char *keyword, const HeaderToken &token) const
    {
        const auto value = parse_int(token.text);
        if (!value || *value <= 0)
            malformed(keyword, token, "not a whole number above 0 within the range of int");
        return *value;
    }

    double real(const char *keyword, const HeaderToken &token) const
    {
        const auto value = parse_decimal(token.text);
        if (!value)
            malformed(keyword, token, "not a finite decimal number");
        return *value;
    }

    // The size of the cells: 0 when the file does not know it, never below.
    double cell_size(const char *keyword, const HeaderToken &token) const
    {
        const double value = real(keyword, token);
        if (value < 0.0)
            malformed(keyword, token, "not a finite decimal number of 0 or more");
        return value;
    }

    double nodata(const HeaderToken &token) const
    {
        const auto value = parse_any_real(token.text);
        if (!value)
            malformed("nodata_value", token, "not a number");
        return *value;
    }

    static std::string shown(const HeaderToken &token)
    {
        constexpr std::size_t longest = 40;
        if (token.text.size() > longest || token.cut)
            return printable(token.text.substr(0, longest)) + "...";
        return printable(token.text);
    }

    const std::string &name() const { return name_; }

private:
    const std::string &name_;
};

// The header tokens read so far, then the reader's own, in order.
class HeaderTokens {
public:
    HeaderTokens(TokenReader &tokens, const std::string &name) : tokens_(tokens), name_(name) {}

    // Reads one more token into the look-ahead; false at the end of the file. Nothing but blanks
    // or one token over the longest a header may be is no header.
    bool look_further()
    {
        std::string_view token;
        if (!tokens_.next(token)) {
            if (tokens_.stopped())
                throw FormatError(name_ + ": no header ends within the first " +
                                  std::to_string(TokenReader::longest_read >> 20) + " MiB");
            return false;
        }
        ahead_.push_back({std::string(token), tokens_.line(), tokens_.cut()});
        return true;
    }

    const std::vector<HeaderToken> &ahead() const { return ahead_; }

    // The next token, from the look-ahead first; FormatError naming `what` at the end of the file.
    HeaderToken take(const std::string &name, const std::string &what)
    {
        if (taken_ == ahead_.size() && !look_further())
            throw FormatError(name + ": the file ends before " + what);
        return ahead_[taken_++];
    }

    // The tokens looked at but not taken.
    std::vector<BodyToken> rest() const
    {
        std::vector<BodyToken> tokens;
        for (std::size_t k = taken_; k < ahead_.size(); k++)
            tokens.push_back({ahead_[k].text, ahead_[k].line});
        return tokens;
    }

private:
    TokenReader &tokens_;
    const std::string &name_;
    std::vector<HeaderToken> ahead_;
    std::size_t taken_ = 0;
};

// The header by name, when its pairs are the known keywords as the header's comment says, and the
// token after them is the first value of the body.
std::optional<HeaderReading> read_by_name(HeaderTokens &tokens, const ValueReader &values, NanCells nan_cells)
{
    constexpr int most_pairs = 7;
    std::array<int, unknown> seen{};
    std::array<std::size_t, unknown> value_at{};
    int pairs = 0;
    for (;;) {
        if (!tokens.look_further())
            return std::nullopt;
        const Keyword k = keyword_of(tokens.ahead().back().text);
        if (k == unknown || pairs == most_pairs)
            break;
        if (!tokens.look_further())
            return std::nullopt;
        seen[k]++;
        value_at[k] = tokens.ahead().size() - 1;
        pairs++;
    }
    const bool square = seen[cellsize] == 1 && seen[dx] == 0 && seen[dy] == 0;
    const bool sides = seen[cellsize] == 0 && seen[dx] == 1 && seen[dy] == 1;
    const HeaderToken &first_value = tokens.ahead().back();
    if (seen[ncols] != 1 || seen[nrows] != 1 || seen[xllcorner] + seen[xllcenter] != 1 ||
        seen[yllcorner] + seen[yllcenter] != 1 || !(square || sides) || seen[nodata_value] > 1 ||
        !parse_body_value(first_value.text, nan_cells))
        return std::nullopt;

    const auto value = [&](Keyword k) -> const HeaderToken & { return tokens.ahead()[value_at[k]]; };
    HeaderReading r;
    AsciiHeader &h = r.header;
    h.nb_col = values.dimension("ncols", value(ncols));
    h.nb_lig = values.dimension("nrows", value(nrows));
    if (square) {
        h.cell_size = values.cell_size("cellsize", value(cellsize));
    } else {
        const double x_side = values.cell_size("dx", value(dx));
        const double y_side = values.cell_size("dy", value(dy));
        if (x_side != y_side)
            throw FormatError(values.name() + ": line " + std::to_string(value(dy).line) + ": the cells are " +
                              ValueReader::shown(value(dx)) + " wide (dx) and " + ValueReader::shown(value(dy)) +
                              " high (dy): karven needs square cells");
        h.cell_size = x_side;
    }
    // A centre is half a cell inside the corner.
    h.x_min = seen[xllcorner] ? values.real("xllcorner", value(xllcorner))
                              : values.real("xllcenter", value(xllcenter)) - h.cell_size / 2;
    h.y_min = seen[yllcorner] ? values.real("yllcorner", value(yllcorner))
                              : values.real("yllcenter", value(yllcenter)) - h.cell_size / 2;
    if (seen[nodata_value]) {
        h.nodata = values.nodata(value(nodata_value));
        h.has_nodata = true;
    }
    r.first_values.push_back({first_value.text, first_value.line});
    return r;
}

// The header by position: five pairs whose keywords are not looked at, then the nodata pair,
// missing when a number stands where its keyword would.
HeaderReading read_by_position(HeaderTokens &tokens, const ValueReader &values, NanCells nan_cells)
{
    const std::string &name = values.name();
    const auto value_of = [&](const char *keyword) {
        tokens.take(name, std::string("the ") + keyword + " line of the header");
        return tokens.take(name, std::string("the value of ") + keyword);
    };
    HeaderReading r;
    AsciiHeader &h = r.header;
    h.nb_col = values.dimension("ncols", value_of("ncols"));
    h.nb_lig = values.dimension("nrows", value_of("nrows"));
    h.x_min = values.real("xllcorner", value_of("xllcorner"));
    h.y_min = values.real("yllcorner", value_of("yllcorner"));
    h.cell_size = values.cell_size("cellsize", value_of("cellsize"));
    const HeaderToken sixth = tokens.take(name, "the nodata_value line of the header");
    if (parse_body_value(sixth.text, nan_cells)) {
        r.first_values.push_back({sixth.text, sixth.line});
    } else {
        h.nodata = values.nodata(tokens.take(name, "the value of nodata_value"));
        h.has_nodata = true;
    }
    for (BodyToken &token : tokens.rest())
        r.first_values.push_back(std::move(token));
    return r;
}

} // namespace

HeaderReading read_ascii_header(TokenReader &tokens, const std::string &name, NanCells nan_cells)
{
    HeaderTokens header_tokens(tokens, name);
    const ValueReader values(name);
    std::optional<HeaderReading> r = read_by_name(header_tokens, values, nan_cells);
    if (!r)
        r = read_by_position(header_tokens, values, nan_cells);
    const AsciiHeader &h = r->header;
    if (!edges_are_finite(h.x_min, h.y_min, h.cell_size, h.nb_lig, h.nb_col))
        throw FormatError(name + ": the corner (" + shortest_number(h.x_min) + ", " + shortest_number(h.y_min) +
                          ") and the cell size " + shortest_number(h.cell_size) +
                          " put the grid's edges beyond the range of numbers");
    return std::move(*r);
}

} // namespace karven
