#include "output_unit.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"

namespace karven {
namespace {

// Holders alive, and a signal received by a thread that does not hold them, kept until the last
// holder is gone.
std::atomic<int> holders{0};
std::atomic<int> deferred{0};

// The signals a program cannot hold off: those of a fault in its own code.
sigset_t holdable_signals()
{
    sigset_t set;
    sigfillset(&set);
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        sigdelset(&set, synchronous);
    return set;
}

[[noreturn]] void appeared(const std::string &to)
{
    throw OutputError("cannot write " + to +
                      ": a file of that name appeared while the run was writing it; it was kept");
}

} // namespace

void put_in_place(const std::string &from, const std::string &to, Replace replace)
{
    if (replace == Replace::yes) {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw OutputError("cannot write " + to + ": " + std::strerror(errno));
        return;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST)
        appeared(to);
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throw OutputError("cannot write " + to + ": " + std::strerror(errno));
    // A file system that cannot rename without replacing: a second name made where nothing
    // stands, then the temporary one taken away.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            appeared(to);
        throw OutputError("cannot write " + to + ": " + std::strerror(errno));
    }
    ::unlink(from.c_str());
}

void OutputUnit::add(std::unique_ptr<StagedFile> file)
{
    StagedFile *kept = file.get();
    steps_.push_back({kept, std::move(file), {}});
}

void OutputUnit::add(StagedFile &file) { steps_.push_back({&file, nullptr, {}}); }

void OutputUnit::add_removal(const std::string &path) { steps_.push_back({nullptr, nullptr, path}); }

void OutputUnit::publish()
{
    const EndingSignalsHeld held;
    for (std::size_t k = 0; k < steps_.size(); k++) {
        try {
            if (Step &step = steps_[k]; step.file != nullptr) {
                step.file->publish();
            } else {
                std::error_code ec;
                std::filesystem::remove(step.removed, ec);
                if (ec)
                    throw OutputError("cannot remove " + step.removed + ", left by an earlier output: " + ec.message());
            }
        } catch (const OutputError &) {
            for (std::size_t done = k; done-- > 0;)
                if (steps_[done].file != nullptr)
                    steps_[done].file->withdraw();
            throw;
        }
    }
    steps_.clear();
}

EndingSignalsHeld::EndingSignalsHeld()
{
    const sigset_t set = holdable_signals();
    pthread_sigmask(SIG_BLOCK, &set, &saved_mask_);
    holders++;
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    if (--holders == 0)
        if (const int signal_number = deferred.exchange(0))
            ::kill(::getpid(), signal_number);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

bool defer_ending_signal(int signal_number) noexcept
{
    if (holders.load() == 0)
        return false;
    deferred.store(signal_number);
    // The last holder may have gone meanwhile, without seeing it: then it acts now.
    return !(holders.load() == 0 && deferred.exchange(0) == signal_number);
}

} // namespace karven
