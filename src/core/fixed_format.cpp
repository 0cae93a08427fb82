#include "fixed_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace karven {

std::size_t format_fixed6(double value, char *out)
{
    if (std::isnan(value)) {
        // printf shows the sign bit of a nan; to_chars spells it the same way, but say it plainly.
        const char *text = std::signbit(value) ? "-nan" : "nan";
        const std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return n;
    }
    const auto result = std::to_chars(out, out + fixed6_max_chars, value, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(result.ptr - out);
}

} // namespace karven

namespace karven {

std::string fixed6(double value)
{
    char text[fixed6_max_chars];
    return std::string(text, format_fixed6(value, text));
}

} // namespace karven
