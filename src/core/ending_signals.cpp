#include "ending_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "temporary_files.h"

namespace karven {
namespace {

std::atomic<void (*)()> first_step{nullptr};

// The number of holds alive, or `ending` once the run has begun to end; and the signal that came
// while a hold was alive, for the last one to end the run by.
constexpr int ending = -1;
std::atomic<int> holds{0};
std::atomic<int> waiting_signal{0};

// True for the one caller that may end the run: no hold is alive, and nobody else has begun.
bool begin_ending() noexcept
{
    int none = 0;
    return holds.compare_exchange_strong(none, ending);
}

// Async-signal-safe: from the handler, or from the thread whose hold was the last.
void end_by(int signal_number) noexcept
{
    if (void (*first)() = first_step.load())
        first();
    remove_temporaries();
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(signal_number, &by_default, nullptr);
    // Blocked here (in its handler, or on a thread of the crew): unblocked, it ends the process.
    ::raise(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void end_the_run(int signal_number)
{
    const int saved_errno = errno;
    if (begin_ending()) {
        end_by(signal_number);
    } else {
        // A hold is alive: its last one ends the run. Unless it went meanwhile, before it could
        // see this signal.
        int none = 0;
        waiting_signal.compare_exchange_strong(none, signal_number);
        if (begin_ending())
            end_by(waiting_signal.load());
    }
    errno = saved_errno;
}

} // namespace

const sigset_t &ending_signals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int n : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
                      SIGPWR, SIGSTKFLT})
            sigaddset(&s, n);
        // The first few are the threads library's own: SIGRTMIN is the first free one.
        for (int n = SIGRTMIN; n <= SIGRTMAX; n++)
            sigaddset(&s, n);
        return s;
    }();
    return set;
}

void handle_ending_signals()
{
    struct sigaction handled = {};
    handled.sa_handler = end_the_run;
    handled.sa_mask = ending_signals(); // one ending at a time
    handled.sa_flags = SA_RESTART;
    for (int n = 1; n < NSIG; n++) {
        struct sigaction inherited = {};
        if (sigismember(&ending_signals(), n) == 1 && ::sigaction(n, nullptr, &inherited) == 0 &&
            inherited.sa_handler != SIG_IGN)
            ::sigaction(n, &handled, nullptr);
    }
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    ::sigaction(SIGPIPE, &ignored, nullptr);
    ::sigaction(SIGXFSZ, &ignored, nullptr);
}

EndingSignalsHeld::EndingSignalsHeld() noexcept
{
    int alive = holds.load();
    do {
        // The run is ending on another thread, which ends this one with it.
        while (alive == ending) {
            ::pause();
            alive = holds.load();
        }
    } while (!holds.compare_exchange_weak(alive, alive + 1));
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    if (holds.fetch_sub(1) == 1) {
        const int signal_number = waiting_signal.load();
        if (signal_number != 0 && begin_ending())
            end_by(signal_number);
    }
}

void on_ending(void (*first)()) { first_step.store(first); }

} // namespace karven
