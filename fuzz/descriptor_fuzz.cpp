// Any bytes as a raster descriptor: six values or a FormatError.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "descriptor.h"
#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    try {
        const karven::Descriptor d = karven::read_descriptor(in, "fuzz_m2.txt");
        if (d.nb_lig <= 0 || d.nb_col <= 0)
            __builtin_trap();
        // What is written reads back the same.
        std::istringstream again(karven::format_descriptor(d));
        const karven::Descriptor e = karven::read_descriptor(again, "again_m2.txt");
        if (e.nb_lig != d.nb_lig || e.nb_col != d.nb_col || e.lowest != d.lowest || e.highest != d.highest)
            __builtin_trap();
    } catch (const karven::FormatError &) {
    }
    return 0;
}
