/*
 * Copies text for display in one walk, keeping printable ASCII and whole UTF-8 sequences and
 * escaping the rest. utf8_length() tells a sequence from a stray byte, and a stray byte advances
 * the walk by one only, so that a valid sequence right after it is still recognised.
 */
#include "printable.h"

namespace karven {
namespace {

void append_escaped(std::string &out, unsigned char c)
{
    static constexpr char digits[] = "0123456789abcdef";
    if (c == '\n') {
        out += "\\n";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c == '\r') {
        out += "\\r";
    } else {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xFu];
    }
}

} // namespace

std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned int code = 0;
    // C0 and C1 could only begin overlong forms, and F5 and up would exceed U+10FFFF. An ASCII
    // byte gives 0 too, so callers must deal with it first.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // Comes before the continuation bytes are read, so a sequence cut short by the end of the text
    // is never read past it.
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; k++) {
        if ((byte(at + k) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(at + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    const unsigned int lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80, for example, decodes to 0, below the 0x800 that three bytes must reach.
    if (code < lowest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            k++;
            continue;
        }
        const std::size_t n = c < 0x80 ? 0 : utf8_length(text, k);
        // U+0080 to U+009F, encoded C2 80 to C2 9F, are the C1 controls.
        const bool c1_control = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[k + 1]) < 0xA0;
        if (n == 0 || c1_control) {
            // A C1 control is a valid sequence, so both its bytes are escaped together: C2 85
            // becomes \xc2\x85.
            const std::size_t bytes = c1_control ? 2 : 1;
            for (std::size_t b = 0; b < bytes; b++)
                append_escaped(out, static_cast<unsigned char>(text[k + b]));
            k += bytes;
            continue;
        }
        out.append(text, k, n);
        k += n;
    }
    return out;
}

} // namespace karven
