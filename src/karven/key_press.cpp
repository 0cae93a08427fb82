#include "key_press.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

#include "ending_signals.h"

namespace karven {
namespace {

struct termios saved_mode;

// An ending signal during the wait puts the terminal back before the run ends.
void put_terminal_back() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode); }

} // namespace

void wait_for_key_press()
{
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return;
    on_ending(put_terminal_back);

    struct termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    put_terminal_back();
    on_ending(nullptr);
}

} // namespace karven
