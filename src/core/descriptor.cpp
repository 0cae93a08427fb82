/*
 * Turns a descriptor's text into a Descriptor and back. Reading goes token by token in a fixed
 * order, so a value is known by its position alone, and the writer must print the fields in that
 * same order.
 */
#include "descriptor.h"

#include "errors.h"
#include "fixed_format.h"
#include "number_tokens.h"
#include "printable.h"
#include "token_reader.h"

namespace karven {

namespace {

Descriptor read_six_values(std::istream &in, const std::string &name)
{
    TokenReader tokens(in, 4096);
    Descriptor d;
    auto dimension = [&](const char *what) {
        std::string_view token;
        // The two failures differ: at the end of the input there is no token to quote, so the
        // message names no line.
        if (!tokens.next(token))
            throw FormatError(name + ": the descriptor ends before the number of " + what);
        const auto value = parse_int(token);
        if (!value || *value <= 0)
            throw FormatError(name + ": line " + std::to_string(tokens.line()) + ": the number of " + what +
                              " is '" + printable(token.substr(0, 40)) +
                              "', not a whole number above 0 within the range of int");
        return *value;
    };
    d.nb_lig = dimension("lines");
    d.nb_col = dimension("columns");
    std::string_view token;
    // A bad token ends the reading, since what follows could not be matched to its field: "10 20 2
    // x 900 5" keeps 2 bytes per cell and leaves lowest, highest and pixel size at 0.
    for (int *field : {&d.bytes_per_cell, &d.lowest, &d.highest}) {
        if (!tokens.next(token))
            return d;
        const auto value = parse_int(token);
        if (!value)
            return d;
        *field = *value;
    }
    // A missing or unparsable pixel size leaves 0; one that parses but is negative throws. Later
    // tokens are not read.
    if (tokens.next(token))
        if (const auto value = parse_decimal(token)) {
            if (*value < 0.0)
                throw FormatError(name + ": line " + std::to_string(tokens.line()) + ": the pixel size is '" +
                                  printable(token.substr(0, 40)) + "', not a finite decimal number of 0 or more");
            d.pixel_size = *value;
        }
    return d;
}

} // namespace

Descriptor read_descriptor(std::istream &in, const std::string &name)
{
    return naming_read_errors(name, [&] { return read_six_values(in, name); });
}

std::string format_descriptor(const Descriptor &d)
{
    return std::to_string(d.nb_lig) + "\n" + std::to_string(d.nb_col) + "\n" + std::to_string(d.bytes_per_cell) +
           "\n" + std::to_string(d.lowest) + "\n" + std::to_string(d.highest) + "\n" + header_number(d.pixel_size) + "\n";
}

} // namespace karven
