// The real program on a pseudo-terminal: its key press reads one key without echo, and the
// terminal is put back as it was after the wait, after an interrupt, and at every end.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "session.h"

namespace karven {
namespace {

using testing::TempFolder;

// A forked child runs the program with the pseudo-terminal as its console, while the test holds
// the master side and plays the user. Everything read is added to screen_, and seen_ marks the end
// of the last text matched, so successive waits must follow the order of the output.
class Terminal {
public:
    explicit Terminal(const TempFolder &folder)
    {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        // In the child, standard input, output and error are already the terminal. It leaves by
        // _exit so that the test runner's exit handlers and copied output buffers are not run a
        // second time. Status 127 stands apart from the 0 and 1 the tests expect.
        if (pid_ == 0) {
            if (::chdir(folder.path().c_str()) != 0)
                ::_exit(127);
            ::unsetenv("KARVEN_IMAGES_DIR");
            ::execl(KARVEN_BINARY, KARVEN_BINARY, static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }

    ~Terminal()
    {
        // A failed ASSERT leaves a test before wait_status, with the program still running. Once
        // it has been reaped its pid may belong to another process, hence the check of ended_.
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    void signal(int signal_number) const { ::kill(pid_, signal_number); }

    // ASSERT_EQ needs a function returning void, and a failure here leaves only this function: the
    // test goes on.
    void type(const std::string &keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads what the program shows until `text` has appeared, or `seconds` have passed.
    bool wait_for(const std::string &text, double seconds = 10)
    {
        // The deadline is fixed once, so output arriving in small pieces cannot prolong the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The search starts again from seen_ after each read, so a text split between two reads is
        // still found.
        while (screen_.find(text, seen_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
                return false;
        }
        // Stepping past the match keeps the next wait from finding the same text again: a text of
        // 21 characters found at 0 puts seen_ at 21.
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }

    // Everything shown after the last text waited for, within `milliseconds`.
    std::string rest(int milliseconds)
    {
        // The limit starts anew at each read: 300 means until 300 ms pass in silence. seen_ stays
        // put, so a later wait_for can still match what was read here.
        while (read_some(milliseconds)) {
        }
        return screen_.substr(seen_);
    }

    // The program turns echo off once its message is out: wait until it has.
    bool wait_for_key_wait()
    {
        // Turning echo off sends nothing to the master, so the mode is polled, 400 times 5 ms,
        // about two seconds. A key typed earlier would be echoed and held back until a newline.
        for (int k = 0; k < 400; k++) {
            if (!(mode().c_lflag & ECHO))
                return true;
            ::usleep(5000);
        }
        return false;
    }

    termios mode() const
    {
        // The settings belong to the terminal, which lives as long as master_ is open, so they can
        // be read after the program has ended.
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }

    int wait_status()
    {
        // Output is drained first, since a program blocked on a full terminal would never end. The
        // waitpid that follows has no time limit: call this once, after the key or signal that
        // ends the program.
        rest(200);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }

private:
    bool read_some(int milliseconds)
    {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0)
            return false;
        char bytes[4096];
        const ssize_t n = ::read(master_, bytes, sizeof bytes);
        // On Linux the read fails once the program's side is closed, which ends the waits without
        // using up their time.
        if (n <= 0)
            return false;
        screen_.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string screen_;
    // Never beyond the size of screen_, so substr in rest cannot throw.
    std::size_t seen_ = 0;
};

bool line_mode(const termios &t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON); }

const char *const grid = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 0\n-1 4\n4 4\n";

TEST(Terminal, KeyPressReadsOneKeyWithoutEchoAndPutsTheTerminalBack)
{
    TempFolder folder;
    folder.write("dem/g.asc", grid);
    Terminal term(folder);
    ASSERT_TRUE(term.wait_for("Directory C:images ? "));
    EXPECT_TRUE(line_mode(term.mode()));
    term.type("dem g 0 1\n");
    ASSERT_TRUE(term.wait_for("Not any modification "));
    ASSERT_TRUE(term.wait_for_key_wait());
    // Waiting for the key: no echo, no line editing.
    const termios waiting = term.mode();
    EXPECT_FALSE(waiting.c_lflag & ECHO);
    EXPECT_FALSE(waiting.c_lflag & ICANON);
    // No newline follows: with line editing off, the single byte must be enough to release the
    // program.
    term.type("x");
    const int status = term.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // seen_ still stands just after the message, so this covers all that was shown since,
    // including what wait_status read.
    EXPECT_EQ(term.rest(100).find('x'), std::string::npos);
    EXPECT_TRUE(line_mode(term.mode()));
}

TEST(Terminal, InterruptDuringTheWaitPutsTheTerminalBack)
{
    TempFolder folder;
    folder.write("dem/g.asc", grid);
    Terminal term(folder);
    ASSERT_TRUE(term.wait_for("Directory C:images ? "));
    term.type("dem g 0 1\n");
    ASSERT_TRUE(term.wait_for("Not any modification "));
    ASSERT_TRUE(term.wait_for_key_wait());
    // The terminal itself turns this byte into SIGINT, which also shows that the key wait leaves
    // signal keys working.
    term.type("\x03"); // Ctrl-C
    const int status = term.wait_status();
    // The program must die of the signal, not exit with a status of its own, even though it
    // restores the terminal first.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_TRUE(line_mode(term.mode()));
}

TEST(Terminal, EveryEndingSignalDuringTheWaitPutsTheTerminalBack)
{
    // A signal ends the program, so each one gets its own folder and terminal.
    for (int signal_number : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal_number);
        TempFolder folder;
        folder.write("dem/g.asc", grid);
        Terminal term(folder);
        ASSERT_TRUE(term.wait_for("Directory C:images ? "));
        term.type("dem g 0 1\n");
        ASSERT_TRUE(term.wait_for("Not any modification "));
        ASSERT_TRUE(term.wait_for_key_wait());
        term.signal(signal_number);
        const int status = term.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_TRUE(line_mode(term.mode()));
    }
}

TEST(Terminal, InterruptLeavesNoTemporaryFile)
{
    TempFolder folder;
    // The length is given because the second byte is zero: without it the string would stop after
    // one byte.
    folder.write("dem/r_m2.raw", std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8));
    Terminal term(folder);
    ASSERT_TRUE(term.wait_for("Directory C:images ? "));
    // No descriptor: one is being made, under a temporary name, when the staging grid waits.
    term.type("dem r 1 0 2 2 1\n");
    ASSERT_TRUE(term.wait_for("\n NbLig en frusmatrice 2 "));
    ASSERT_TRUE(term.wait_for_key_wait());
    EXPECT_EQ(folder.files().size(), 2u); // the raster and the descriptor being made
    term.type("\x03");
    const int status = term.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(folder.files(), std::vector<std::string>{"dem/r_m2.raw"});
    EXPECT_TRUE(line_mode(term.mode()));
}

TEST(Terminal, FailureWaitsForItsKeyAndEndsInLineMode)
{
    TempFolder folder;
    Terminal term(folder);
    ASSERT_TRUE(term.wait_for("Directory C:images ? "));
    term.type("dem missing 0\n");
    ASSERT_TRUE(term.wait_for("dem/missing.asc unknown"));
    EXPECT_TRUE(term.wait_for_key_wait());
    term.type("q");
    const int status = term.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(line_mode(term.mode()));
}

TEST(Terminal, StagingGridIsReleasedOnlyAfterTheKey)
{
    TempFolder folder;
    folder.write("dem/r_m2.raw", std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8));
    folder.write("dem/r_m2.txt", "2\n2\n2\n1\n4\n1\n");
    Terminal term(folder);
    ASSERT_TRUE(term.wait_for("Directory C:images ? "));
    term.type("dem r 1 0\n");
    ASSERT_TRUE(term.wait_for("\n NbLig en frusmatrice 2 "));
    ASSERT_TRUE(term.wait_for_key_wait());
    // Nothing comes until the key: the range report follows the release.
    EXPECT_EQ(term.rest(300).find("Hypsometric"), std::string::npos);
    term.type(" ");
    EXPECT_TRUE(term.wait_for("Hypsometric dynamic scale:"));
    term.type("0 1\n");
    // The message is awaited before the mode, because echo being off cannot tell this key wait
    // from the first one.
    ASSERT_TRUE(term.wait_for("Not any modification "));
    ASSERT_TRUE(term.wait_for_key_wait());
    term.type("k");
    const int status = term.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(line_mode(term.mode()));
}

} // namespace
} // namespace karven
