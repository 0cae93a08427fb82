#pragma once
// Work spread over the machine's cores.
#include <functional>

namespace karven {

// The number of workers for large jobs: the cores the process may run on, at least one. Every
// parallel part of the program takes its count from here.
unsigned worker_count();

// Runs work(0) ... work(n - 1), each on a thread of its own but the first, which runs on the
// caller's thread, and returns when all are done. The first exception thrown is passed on. When
// the system gives fewer threads, the caller's thread does the rest of the work.
void run_in_parallel(unsigned n, const std::function<void(unsigned)> &work);

// Runs `background` on a thread of its own while `foreground` runs on the caller's, and returns
// when both are done. An exception of either is passed on, the foreground's first. Without a
// thread, the two run one after the other.
void run_alongside(const std::function<void()> &background, const std::function<void()> &foreground);

} // namespace karven
