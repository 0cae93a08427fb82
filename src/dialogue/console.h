#pragma once
// The console of a run: the answers come from `in`, the dialogue goes to `out`, failures to `err`,
// and `wait_key` waits for one key press. Every question is asked through here.
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "line_in_place.h"

namespace karven {

struct Console {
    std::istream &in;
    std::ostream &out;
    std::ostream &err;
    std::function<void()> wait_key;
    bool err_is_terminal = false; // progress lines are shown on standard error only then
    // The line of standard error shown in place, if any: the dialogue takes it away before it
    // writes, for both reach one screen.
    LineInPlace *status_line = nullptr;
};

// Thrown when the answers end before a question has its answer.
struct InputEnded {};

// Thrown to end a run whose last message has been shown.
struct RunEnd {
    int status;
};

void say(Console &con, std::string_view text);

// Shows what has been said; OutputError when standard output cannot take it (a closed pipe, a
// full disk), for a question nobody can read must not be answered.
void deliver(Console &con);

// Shows what has been said, then waits for one key press.
void pause(Console &con);

// The next answer, once the question is delivered: one whitespace-separated word, backslashes and
// all.
std::string read_word(Console &con);

// Puts the question (`ask` prints it) until the answer is wholly an integer that `accept` takes.
// Integers beyond the range of int reach `accept` as INT_MAX + 1 or INT_MIN - 1.
std::int64_t ask_integer(Console &con, const std::function<void()> &ask,
                         const std::function<bool(std::int64_t)> &accept);

// A menu of the options 0 to `highest`; any other answer puts the whole of `ask` again.
int ask_menu(Console &con, const std::function<void()> &ask, int highest);

// Prints `prompt` until the answer is a finite decimal number.
double ask_decimal(Console &con, std::string_view prompt);

} // namespace karven
