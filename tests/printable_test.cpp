// Names and values as messages show them: no control character reaches a terminal, no zero byte
// ends a message, and every other character is kept.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "printable.h"

namespace karven {
namespace {

TEST(Printable, ControlCharactersAreEscapedAndTheRestKept)
{
    const std::pair<std::string, std::string> cases[] = {
        {"dem/site 1.asc", "dem/site 1.asc"},
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {"line\nfeed\ttab\rreturn", "line\\nfeed\\ttab\\rreturn"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x07\x08\x1f\x7f", "\\x01\\x07\\x08\\x1f\\x7f"},
        {"back\\slash", "back\\slash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xbb", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xbb"}, // é, €, 🗻
        {"\xc2\xa0no-break", "\xc2\xa0no-break"},                                               // U+00A0
        {"\xc2\x9b" "2J and \xc2\x85", "\\xc2\\x9b2J and \\xc2\\x85"},                            // C1 controls
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"\x9b" "2J", "\\x9b2J"},                                      // a lone C1 byte
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(printable(text), shown) << shown;
}

} // namespace
} // namespace karven
