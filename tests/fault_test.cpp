// The real program when the system refuses: a read-only folder, a full disk, a file size limit,
// standard output closed or full, a file that cannot be read, no threads to be had. Each ends with
// its message and status 1, or goes on with what it has, and leaves no partial file behind.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
Outcome run_in(const TempFolder &folder, const std::string &answers, const std::string &shell_prefix,
               const std::string &output = "> out.txt")
{
    folder.write("answers.txt", answers);
    fs::copy_file(KARVEN_BINARY, folder.path() / "karven", fs::copy_options::overwrite_existing);
    const std::string dir = folder.path().string();
    const std::string command = "cd '" + dir + "' && " + shell_prefix +
                                " env -u KARVEN_IMAGES_DIR ./karven < answers.txt " + output + " 2> err.txt";
    const int raw = std::system(("bash -c \"" + command + "\"").c_str());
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
    const Outcome o = run_in(folder, "dem g 0 0 0 0 0\n", "ulimit -f 16;");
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

// Runs the program with its standard output on a pipe whose reader is gone.
Outcome run_into_closed_pipe(const TempFolder &folder, const std::string &answers)
{
    folder.write("answers.txt", answers);
    int ends[2];
    if (::pipe(ends) != 0)
        return {-1, "no pipe"};
    ::close(ends[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.path().c_str()) != 0)
            ::_exit(127);
        ::dup2(ends[1], STDOUT_FILENO);
        std::freopen("answers.txt", "r", stdin);
        std::freopen("err.txt", "w", stderr);
        ::unsetenv("KARVEN_IMAGES_DIR");
        ::execl(KARVEN_BINARY, KARVEN_BINARY, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), folder.read("err.txt")};
    fs::remove(folder.path() / "answers.txt");
    fs::remove(folder.path() / "err.txt");
    return o;
}

TEST(Faults, StandardOutputThatCannotBeWrittenEndsTheRun)
{
    TempFolder folder;
    folder.write("dem/r_m4.raw", std::string(16, '\1'));
    // A missing descriptor would be made: the run ends before it is.
    const Outcome full = run_in(folder, "dem r 1 1 2 2 1 0\n", "", "> /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.err.ends_with("karven: cannot write to standard output\n")) << full.err;
    const Outcome closed = run_into_closed_pipe(folder, "dem r 1 1 2 2 1 0\n");
    EXPECT_EQ(closed.status, 1); // not killed by SIGPIPE
    EXPECT_TRUE(closed.err.ends_with("karven: cannot write to standard output\n")) << closed.err;
    expect_only(folder, {"dem/r_m4.raw"});
}

TEST(Faults, ReadErrorNamesTheFile)
{
    TempFolder folder;
    fs::create_directories(folder.path() / "dem");
    // Reading this file from its start fails with an I/O error.
    fs::create_symlink("/proc/self/mem", folder.path() / "dem/m.asc");
    const Outcome o = run_in(folder, "dem m 0\n", "");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.ends_with("\nkarven: dem/m.asc: cannot read the file: Input/output error\n")) << o.err;
}

TEST(Faults, NoThreadsToBeHadStillRepairsTheGrid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the limit of processes holds only for another user's run, made as root";
    TempFolder folder;
    folder.write("dem/g.asc", grid_of(1100)); // large enough to be read and written on every core
    fs::permissions(folder.path(), fs::perms::all);
    fs::permissions(folder.path() / "dem", fs::perms::all);
    // A user of this run's own: the limit counts every process of the user, and other tests run
    // as nobody meanwhile.
    const std::string id = std::to_string(40000 + ::getpid() % 20000);
    const std::string as_user = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups";
    ASSERT_EQ(run_in(folder, "dem g 0 0 0 1 free 0\n", as_user).status, 0);
    // One task for the whole process: not a single thread can be started (nor the leak checker's,
    // under the sanitizers).
    const Outcome o =
        run_in(folder, "dem g 0 0 0 1 limited 0\n", "ulimit -u 1; export ASAN_OPTIONS=detect_leaks=0; exec " + as_user);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(folder.read("dem/limited_karv.asc"), folder.read("dem/free_karv.asc"));
}

} // namespace
} // namespace karven
