#pragma once
// The names of the pit rules that need no level, for every front-end's parsing and printing.
#include <array>
#include <optional>
#include <string_view>

#include "named_values.h"
#include "voids.h"

namespace karven {

// In the order messages list them; PitRule::level is given by its number, not a name.
inline constexpr std::array<NamedValue<PitRule>, 3> named_pit_rules{{
    {PitRule::at_or_below_zero, "le0"},
    {PitRule::lowest, "min"},
    {PitRule::voids, "voids"},
}};

// The rule's name: "le0", "min", "voids", or "level" for a level.
inline const char *pits_name(PitRule rule) { return name_in(named_pit_rules, rule, "level"); }

// The rule of that name; none for any other text (a level's number among them).
inline std::optional<PitRule> pit_rule_named(std::string_view name) { return value_named(named_pit_rules, name); }

} // namespace karven
