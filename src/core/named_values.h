#pragma once
// A table of the names that the values of an enumeration go by, for every front-end's parsing
// and printing, and for the messages that list them: "a, b or c".
#include <optional>
#include <string>
#include <string_view>

namespace karven {

template <typename Value>
struct NamedValue {
    Value value;
    const char *name;
};

// The name of `value` in `table`; `otherwise` when it has none there.
template <typename Table, typename Value>
const char *name_in(const Table &table, Value value, const char *otherwise)
{
    for (const auto &entry : table)
        if (entry.value == value)
            return entry.name;
    return otherwise;
}

// The value that `table` names `name`; none for any other text.
template <typename Table>
auto value_named(const Table &table, std::string_view name) -> std::optional<decltype(std::begin(table)->value)>
{
    for (const auto &entry : table)
        if (name == entry.name)
            return entry.value;
    return std::nullopt;
}

// Each of `table`'s names between `quote`, joined by commas and, before the last, "or"; `last`,
// when given, is one more choice after them ("a number").
template <typename Table>
std::string choice_list(const Table &table, std::string_view quote = "", std::string_view last = "")
{
    std::string text;
    const std::size_t count = std::size(table) + (last.empty() ? 0 : 1);
    std::size_t k = 0;
    const auto add = [&](std::string_view choice, std::string_view mark) {
        if (k > 0)
            text += k + 1 == count ? " or " : ", ";
        text.append(mark).append(choice).append(mark);
        k++;
    };
    for (const auto &entry : table)
        add(entry.name, quote);
    if (!last.empty())
        add(last, "");
    return text;
}

} // namespace karven
