#pragma once
// A line on standard error that a long step refreshes in place, when standard error is a
// terminal, and clears when it is done. Nothing of it reaches standard output.
#include <chrono>
#include <string>

#include "console.h"

namespace karven {

class StatusLine final : public LineInPlace {
public:
    // While it lives, the console's dialogue takes it away before it writes.
    explicit StatusLine(Console &con) : con_(con), outer_(con.status_line) { con.status_line = this; }
    ~StatusLine()
    {
        clear();
        con_.status_line = outer_;
    }
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    // Shows `text`, its control characters escaped, in place of the last, at most four times a
    // second.
    void show(const std::string &text);

    // Takes the line away.
    void clear() override;

private:
    Console &con_;
    LineInPlace *outer_;
    std::chrono::steady_clock::time_point last_{};
    std::size_t shown_ = 0; // length of the text on the line
};

// Seconds since `start`, with two decimals.
std::string seconds_since(std::chrono::steady_clock::time_point start);

} // namespace karven
