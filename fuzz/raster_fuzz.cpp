// Any bytes as a raw raster: the first two bytes choose its size and cell type, the rest is the
// raster. It reads whole into metres and writes back the same bytes, or is refused as too short.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "errors.h"
#include "grid.h"
#include "raster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int rows = 1 + data[0] % 64, cols = 1 + (data[1] & 0x3F);
    const int bits = (data[1] & 0x40) != 0 ? 16 : 32;
    const std::string raster(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::istringstream in(raster);
    try {
        karven::check_raster_size("fuzz.raw", raster.size(), rows, cols, bits / 8);
        karven::Grid<double> metres(rows, cols);
        karven::read_raster_in_metres(in, bits == 16 ? "fuzz_m2.raw" : "fuzz_m4.raw", bits, 0, metres);
        karven::StringSink out;
        karven::write_raster_in_unit(out, metres, bits, 1.0);
        if (out.text != raster.substr(0, out.text.size()))
            __builtin_trap();
    } catch (const karven::FormatError &) {
    }
    return 0;
}
