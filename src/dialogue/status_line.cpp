/*
 * Rewrites one row of standard error in place and formats elapsed times for the summaries. The
 * length of the text on the row is the shared state: show uses it to cover what a shorter text
 * would leave behind, clear uses it to wipe the row, and 0 means that nothing is there.
 */
#include "status_line.h"

#include <cstdio>

#include "printable.h"

namespace karven {

void StatusLine::show(const std::string &text)
{
    if (!con_.err_is_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first text after a clear appears at once; one that comes too soon is dropped, not
    // queued.
    if (shown_ > 0 && now - last_ < std::chrono::milliseconds(250))
        return;
    last_ = now;
    con_.out.flush();
    const std::string line = printable(text);
    con_.err << '\r' << line;
    // Going from 20 characters to 15 writes 5 blanks over the old tail, then the text again so
    // that the cursor rests at its end.
    if (line.size() < shown_)
        con_.err << std::string(shown_ - line.size(), ' ') << '\r' << line;
    con_.err.flush();
    shown_ = line.size();
}

void StatusLine::clear()
{
    if (shown_ == 0)
        return;
    con_.err << '\r' << std::string(shown_, ' ') << '\r';
    con_.err.flush();
    shown_ = 0;
}

std::string seconds_since(std::chrono::steady_clock::time_point start)
{
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

} // namespace karven
