#pragma once
// The header of an ASCII grid. When its pairs are the known keywords (ncols, nrows, a corner or a
// centre for x and for y, cellsize or dx and dy, at most one nodata_value), each once, in any
// order and any case, they are read by name; any other header is read by position, the first five
// pairs and then the nodata pair, which may be missing.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "number_tokens.h"
#include "token_reader.h"

namespace karven {

struct AsciiHeader {
    int nb_col = 0;
    int nb_lig = 0;
    double x_min = 0.0; // the lower-left corner of the grid, also when the file gave a centre
    double y_min = 0.0;
    double cell_size = 0.0;
    double nodata = 0.0;
    bool has_nodata = false;
};

// What a body value written as a NaN ("nan", "NaN", "-nan") is. karven refuses it: an elevation
// is a finite decimal number. karven-fill reads it as a void, NaN, as it reads the NaN cells of a
// GeoTIFF: GDAL writes them so in the ASCII grid of a raster whose nodata is NaN.
enum class NanCells { refused, voids };

// A value of the body: a finite decimal number, or a NaN token when NanCells::voids says so.
inline std::optional<double> parse_body_value(std::string_view token, NanCells nan_cells)
{
    if (const auto value = parse_decimal(token))
        return value;
    if (nan_cells == NanCells::voids && is_nan_token(token))
        return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

// A token read with the header that belongs to the body.
struct BodyToken {
    std::string text;
    std::int64_t line = 0;
};

struct HeaderReading {
    AsciiHeader header;
    std::vector<BodyToken> first_values; // the body's first values, in order
};

// Reads the header from `tokens`, which then stand after the last token taken; a token that
// parse_body_value takes with `nan_cells` ends it. Throws FormatError naming `name`, the line and
// the value for a header that is not one.
HeaderReading read_ascii_header(TokenReader &tokens, const std::string &name,
                                NanCells nan_cells = NanCells::refused);

} // namespace karven
