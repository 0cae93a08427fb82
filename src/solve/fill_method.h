#pragma once
// The ways a fill gives values to the cells it fills: the passes (mean) or a solved stencil, and
// their names, for every front-end's parsing and printing.
#include <array>
#include <optional>
#include <string_view>

#include "named_values.h"

namespace karven {

enum class FillMethod { mean, harmonic, biharmonic };

// Every method, in the order messages list them.
inline constexpr std::array<NamedValue<FillMethod>, 3> fill_methods{{
    {FillMethod::mean, "mean"},
    {FillMethod::harmonic, "harmonic"},
    {FillMethod::biharmonic, "biharmonic"},
}};

// "mean", "harmonic", "biharmonic".
inline const char *method_name(FillMethod method) { return name_in(fill_methods, method, "mean"); }

// The method of that name; none for any other text.
inline std::optional<FillMethod> method_named(std::string_view name) { return value_named(fill_methods, name); }

} // namespace karven
