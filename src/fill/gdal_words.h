#pragma once
// GDAL's refusals in karven-fill's words: its options by their flags.
#include <string>
#include <vector>

#include "gdal_refusals.h"

namespace karven::fill {

// "a, b or c".
std::string one_of(const std::vector<std::string> &words);

// A usage error's text for an output GDAL's driver cannot make ("--ot UInt16: GDAL's driver GIF
// writes Byte cells, not UInt16: give --ot Byte").
std::string refusal_words(const gdal::OutputRefusal &refusal);

// An output its driver would not read back as written, with the options that avoid it.
std::string refusal_words(const gdal::DriverDropsMeaning &refusal);

// Runs `write` (GDAL's writing of an output), its DriverDropsMeaning told in these words as the
// OutputError it is.
template <class Write>
void writing_in_our_words(Write &&write)
{
    try {
        write();
    } catch (const gdal::DriverDropsMeaning &e) {
        throw OutputError(refusal_words(e));
    }
}

} // namespace karven::fill
