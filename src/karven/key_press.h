#pragma once

namespace karven {

// Waits for one key press on a terminal, without echo, and puts the terminal back as it was, also
// when the wait is interrupted. When standard input is not a terminal it returns at once and reads
// nothing, so that scripted runs never hang.
void wait_for_key_press();

} // namespace karven
