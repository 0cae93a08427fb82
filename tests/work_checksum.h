#pragma once
// The checksum of karven-fill's work files and of the outputs a finish records, as a plain sum
// kept in the tests: FNV-1a over little-endian words of eight bytes, then the last bytes one at a
// time.
#include <cstdint>
#include <string>

namespace karven::testing {

inline std::uint64_t plain_checksum(const std::string &bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::size_t k = 0;
    for (; k + 8 <= bytes.size(); k += 8) {
        std::uint64_t word = 0;
        for (int b = 0; b < 8; b++)
            word |= std::uint64_t{static_cast<unsigned char>(bytes[k + static_cast<std::size_t>(b)])} << (8 * b);
        h = (h ^ word) * 0x100000001b3ull;
    }
    for (; k < bytes.size(); k++)
        h = (h ^ static_cast<unsigned char>(bytes[k])) * 0x100000001b3ull;
    return h;
}

} // namespace karven::testing
