/*
 * Checks grid sizes and words the refusals: a count is parsed, then bounded, and the least
 * fillable size is tested in one place, whose text the throwing form prefixes with the name.
 */
#include "grid_size.h"

#include "errors.h"
#include "number_tokens.h"

namespace karven {

int read_dimension(std::string_view token, const std::string &name, std::int64_t line, std::string_view what,
                   std::string_view shown)
{
    const auto value = parse_int(token);
    // The empty result is tested before it is dereferenced; 0 and 2147483648 both fail the range.
    if (!value || !is_dimension(*value))
        throw FormatError(name + ": line " + std::to_string(line) + ": " + std::string(what) + " is '" +
                          std::string(shown) + "', not a whole number above 0 within the range of int");
    return *value;
}

std::optional<std::string> too_small_to_fill(std::int64_t rows, std::int64_t cols)
{
    // Both counts must reach 2: 1 x 500 is refused.
    if (rows >= 2 && cols >= 2)
        return std::nullopt;
    return "the DEM has " + std::to_string(rows) + " lines and " + std::to_string(cols) +
           " columns; pits can be filled only in a DEM of at least 2 lines and 2 columns";
}

void require_fillable(int rows, int cols, const std::string &name)
{
    if (const auto why = too_small_to_fill(rows, cols))
        throw FormatError(name + ": " + *why);
}

} // namespace karven
