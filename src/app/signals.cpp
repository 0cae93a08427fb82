#include "signals.h"

#include <csignal>

#include "output_unit.h"
#include "temporary_files.h"

namespace karven {
namespace {

extern "C" void remove_temporaries_and_end(int signal_number)
{
    // An output whose files are being put in place is completed first; the signal then acts.
    if (defer_ending_signal(signal_number))
        return;
    remove_temporaries();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void handle_ending_signals()
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(signal_number, remove_temporaries_and_end);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace karven
