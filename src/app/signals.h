#pragma once
// How the programs meet the signals that end a run early.

namespace karven {

// Ctrl-C, a hang-up or a termination removes the run's temporary files before it ends; a closed
// pipe and a file size limit make the write fail, with its message, rather than kill the run.
void handle_ending_signals();

} // namespace karven
