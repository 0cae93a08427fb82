#include "status_line.h"

#include <cstdio>

namespace karven {

void StatusLine::show(const std::string &text)
{
    if (!con_.err_is_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ > 0 && now - last_ < std::chrono::milliseconds(250))
        return;
    last_ = now;
    con_.out.flush();
    con_.err << '\r' << text;
    if (text.size() < shown_)
        con_.err << std::string(shown_ - text.size(), ' ') << '\r' << text;
    con_.err.flush();
    shown_ = text.size();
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
