#pragma once
// The ways a fill gives values to the cells it fills: the passes (mean) or a solved stencil.

namespace karven {

enum class FillMethod { mean, harmonic, biharmonic };

// "mean", "harmonic", "biharmonic".
inline const char *method_name(FillMethod method)
{
    switch (method) {
    case FillMethod::harmonic:
        return "harmonic";
    case FillMethod::biharmonic:
        return "biharmonic";
    case FillMethod::mean:
        break;
    }
    return "mean";
}

} // namespace karven
