// Any bytes as an ASCII grid: a grid or a FormatError, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ascii_grid.h"
#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // As karven reads it, and as karven-fill does, NaN values being voids.
    for (const karven::NanCells nan_cells : {karven::NanCells::refused, karven::NanCells::voids}) {
        std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
        try {
            const karven::AsciiGrid grid =
                karven::read_ascii_grid(in, "fuzz.asc", {}, size, karven::worker_count(), nan_cells);
            if (grid.cells.rows() != grid.header.nb_lig || grid.cells.cols() != grid.header.nb_col)
                __builtin_trap();
        } catch (const karven::FormatError &) {
        } catch (const karven::AllocationError &) {
        }
    }
    return 0;
}
