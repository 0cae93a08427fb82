// The real program when the disk refuses: a read-only folder, a full disk, a file size limit.
// Each ends with its message and status 1, leaves no partial file and keeps the file that was there.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "session.h"

namespace karven {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string err;
};

// Runs a copy of the program in `folder` through `shell_prefix` (limits, another user).
Outcome run_in(const TempFolder &folder, const std::string &answers, const std::string &shell_prefix)
{
    folder.write("answers.txt", answers);
    fs::copy_file(KARVEN_BINARY, folder.path() / "karven", fs::copy_options::overwrite_existing);
    const std::string dir = folder.path().string();
    const std::string command = "cd '" + dir + "' && " + shell_prefix + " env -u KARVEN_IMAGES_DIR ./karven < answers.txt > out.txt 2> err.txt";
    const int raw = std::system(("sh -c \"" + command + "\"").c_str());
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, folder.read("err.txt")};
    for (const char *f : {"answers.txt", "karven", "out.txt", "err.txt"})
        fs::remove(folder.path() / f);
    return o;
}

std::string grid_of(int n)
{
    std::string text = "ncols " + std::to_string(n) + "\nnrows " + std::to_string(n) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n";
    for (int k = 0; k < n * n; k++)
        text += k == 0 ? "-1 " : "7 ";
    return text;
}

void expect_only(const TempFolder &folder, std::vector<std::string> files)
{
    std::sort(files.begin(), files.end());
    EXPECT_EQ(folder.files(), files);
}

TEST(Faults, FileSizeLimitStopsTheOutputAndKeepsTheOldOne)
{
    TempFolder folder;
    folder.write("dem/g.asc", grid_of(60));
    folder.write("dem/g_karv.asc", "the old output");
    const Outcome o = run_in(folder, "dem g 0 0 0 0 0\n", "trap '' XFSZ; ulimit -f 16;");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.ends_with("\nkarven: cannot write dem/g_karv.asc: File too large\n")) << o.err;
    EXPECT_EQ(folder.read("dem/g_karv.asc"), "the old output");
    expect_only(folder, {"dem/g.asc", "dem/g_karv.asc"});
}

TEST(Faults, ReadOnlyFolderIsToldAndLeftAsItWas)
{
    TempFolder folder;
    folder.write("dem/g.asc", grid_of(3));
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder.path() / "dem", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root writes anywhere: the folder is read-only to an ordinary user.
    const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    for (const char *answers : {"dem g 0 0 0 0 0\n", "dem g 0 0 0 0 1 1 0\n"}) {
        const Outcome o = run_in(folder, answers, as_user.empty() ? "" : as_user + " ");
        EXPECT_EQ(o.status, 1) << answers;
        EXPECT_NE(o.err.find("\nkarven: cannot create dem/g_karv"), std::string::npos) << o.err;
        EXPECT_TRUE(o.err.ends_with(": Permission denied\n")) << o.err;
    }
    fs::permissions(folder.path() / "dem", fs::perms::owner_all);
    expect_only(folder, {"dem/g.asc"});
}

TEST(Faults, FullDiskLeavesNoPartialOutput)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempFolder folder;
    fs::create_directories(folder.path() / "dem");
    if (::mount("tmpfs", (folder.path() / "dem").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine refuses to mount a tmpfs";
    folder.write("dem/g.asc", grid_of(100)); // 20 kB in, 90 kB out
    folder.write("dem/g_karv.asc", "the old output");
    for (const char *answers : {"dem g 0 0 0 0 0\n", "dem g 0 0 0 1 g 1 1 3\n"}) {
        const Outcome o = run_in(folder, answers, "");
        EXPECT_EQ(o.status, 1) << answers;
        EXPECT_NE(o.err.find(": No space left on device\n"), std::string::npos) << o.err;
    }
    EXPECT_EQ(folder.read("dem/g_karv.asc"), "the old output");
    const std::vector<std::string> left = folder.files();
    ::umount((folder.path() / "dem").c_str());
    EXPECT_EQ(left, (std::vector<std::string>{"dem/g.asc", "dem/g_karv.asc"}));
}

} // namespace
} // namespace karven
