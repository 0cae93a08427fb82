#pragma once
// Names and tokens as messages show them: a file name or a value read from a file may hold any
// byte, and a message must neither hand a terminal its control sequences nor end at a zero byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace karven {

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 when none does (a byte that
// is not UTF-8, an overlong form, a surrogate, a value beyond U+10FFFF).
std::size_t utf8_length(std::string_view text, std::size_t at);

// `text` with every control character written as an escape: line feed, tab and return as \n, \t
// and \r, the other C0 controls, DEL, the C1 controls (U+0080 to U+009F) and bytes that are not
// UTF-8 as \xNN, one for each byte. Everything else, the backslash included, is kept as it is.
std::string printable(std::string_view text);

} // namespace karven
