// The checksum that a finish records of its output, to know it again when run again: the same
// value as a plain sum of the bytes, whatever the file's length and however it is read.
#include "mosaic_work.h"

#include <gtest/gtest.h>

#include <random>

#include "session.h"
#include "work_checksum.h"

namespace karven::fill {
namespace {

TEST(WorkChecksum, IsThePlainSumOfTheBytesAtEveryLength)
{
    testing::TempFolder folder;
    std::mt19937 random(7);
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, (3u << 20) + 5u}) {
        std::string bytes(size, '\0');
        for (char &c : bytes)
            c = static_cast<char>(random());
        folder.write("f", bytes);
        std::uint64_t read = 0;
        EXPECT_EQ(file_checksum((folder.path() / "f").string(), read), testing::plain_checksum(bytes)) << size;
        EXPECT_EQ(read, size);
    }
}

} // namespace
} // namespace karven::fill
