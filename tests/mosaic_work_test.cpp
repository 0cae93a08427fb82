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

// A plan read back or made knows its identity once, which every tile's file is checked against:
// the same as the identity worked out from all it holds.
TEST(WorkPlanIdentity, KnownOnceIsTheOneWorkedOut)
{
    testing::TempFolder folder;
    const WorkFolder work(folder.path().string(), Durability::scratch);
    WorkPlan plan{{}, "/survey", 5.0};
    for (int k = 0; k < 3; k++) {
        RepairJob job;
        job.input = "t_" + std::to_string(k) + ".tif";
        job.output = "out/t_" + std::to_string(k) + "_karv.tif";
        plan.mosaic.tiles.jobs.push_back(job);
        plan.mosaic.windows.push_back({0, 10 * k, 10, 10});
    }
    plan.mosaic.rows = 10;
    plan.mosaic.cols = 30;
    ASSERT_FALSE(plan.identity);
    const std::uint64_t worked_out = WorkFolder::identity(plan);
    work.write_plan(plan);
    WorkPlan read = work.read_plan();
    ASSERT_TRUE(read.identity);
    EXPECT_EQ(*read.identity, worked_out);
    read.identity.reset();
    EXPECT_EQ(WorkFolder::identity(read), worked_out);
    // Another plan has another identity.
    plan.mosaic.windows[2].cols = 9;
    EXPECT_NE(WorkFolder::identity(plan), worked_out);
}

} // namespace
} // namespace karven::fill
