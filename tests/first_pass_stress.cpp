// Runs the filling's first pass, where bands of rows on several threads wait for one another,
// many times over on grids of many shapes and thread counts, and checks each result bit for bit
// against the plain loop. A run that takes far longer than it should is a lost wake-up: the
// harness then names the run and aborts, so that a hang is never taken for a slow machine.
//
//   karven_first_pass_stress [RUNS [SEED [MAX_THREADS [LIMIT_SECONDS]]]]
//
// Run it under `taskset -c 0` or `-c 0,1`, beside busy loops, and in the tsan build, where the
// waits are most often taken.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "census.h"
#include "grid.h"
#include "grid_helpers.h"
#include "pit_filling.h"
#include "reference_filling.h"

using namespace karven;

namespace {

struct Shape {
    int rows;
    int cols;
};

// At least 2^20 interior cells, so that the first pass runs on several threads, in shapes from
// two bands of very long rows to thousands of bands of a few columns, and now and then a grid
// too small for threads.
Shape random_shape(std::mt19937_64 &rng)
{
    const std::int64_t interior = (std::int64_t{1} << 20) + static_cast<std::int64_t>(rng() % 400000);
    switch (rng() % 6) {
    case 0: return {3 + static_cast<int>(rng() % 40), 0}; // few rows: one to three bands
    case 1: return {0, 3 + static_cast<int>(rng() % 40)}; // few columns: thousands of bands
    case 2: return {17 + static_cast<int>(rng() % 3) * 16, 0}; // bands cut where a row begins a band
    case 3: return {2 + static_cast<int>(rng() % 300), 2 + static_cast<int>(rng() % 300)}; // one thread
    default: {
        const int side = 1000 + static_cast<int>(rng() % 400);
        return {side, static_cast<int>(interior / (side - 2)) + 2};
    }
    }
}

Shape complete(Shape s, std::mt19937_64 &rng)
{
    const std::int64_t interior = (std::int64_t{1} << 20) + static_cast<std::int64_t>(rng() % 200000);
    if (s.cols == 0)
        s.cols = static_cast<int>(interior / (s.rows - 2)) + 3;
    if (s.rows == 0)
        s.rows = static_cast<int>(interior / (s.cols - 2)) + 3;
    return s;
}

Grid<double> random_grid(std::mt19937_64 &rng, Shape s)
{
    Grid<double> g(s.rows, s.cols);
    // Dense pits, or pits so sparse that most stretches of a band's first row hold none and go
    // on without waiting for the band above.
    const int pit_odds = rng() % 3 == 0 ? 30 + static_cast<int>(rng() % 400) : 2 + static_cast<int>(rng() % 12);
    const bool margin = rng() % 3 == 0;
    for (int i = 0; i < s.rows; i++)
        for (int j = 0; j < s.cols; j++) {
            const bool edge = margin && (i < 2 || j < 2 || i >= s.rows - 2 || j >= s.cols - 2);
            const std::uint64_t r = rng();
            g[i][j] = edge || r % static_cast<std::uint64_t>(pit_odds) == 0 ? -9999.0
                                                                            : 1.0 + static_cast<double>(r >> 40) / 4096.0;
        }
    return g;
}

struct StopAfterFirstPass {};

} // namespace

int main(int argc, char **argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 200;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const unsigned max_threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 32;
    const int limit = argc > 4 ? std::atoi(argv[4]) : 60;

    // The run under way and when it began, for the watchdog.
    std::atomic<long> current{-1};
    std::atomic<std::int64_t> began{0};
    std::atomic<bool> finished{false};
    std::mutex what_lock;
    std::string what; // the run under way, as the messages name it
    std::thread watchdog([&] {
        using namespace std::chrono;
        while (!finished.load()) {
            std::this_thread::sleep_for(milliseconds(200));
            const auto now = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
            if (current.load() >= 0 && now - began.load() > limit) {
                const std::lock_guard<std::mutex> held(what_lock);
                std::fprintf(stderr, "run %ld has taken over %d s: the first pass hangs (%s)\n", current.load(), limit,
                             what.c_str());
                std::abort();
            }
        }
    });

    std::mt19937_64 rng(seed);
    long compared = 0;
    for (long run = 0; run < runs; run++) {
        const Shape shape = complete(random_shape(rng), rng);
        const unsigned threads = 1 + static_cast<unsigned>(rng() % max_threads);
        Grid<double> fast = random_grid(rng, shape);
        const Census census = take_census(fast);
        // Every fourth run is compared whole with the plain loop; the others stop after the first
        // pass and are compared with a first pass on one thread.
        const bool whole = run % 4 == 0;
        Grid<double> plain(shape.rows, shape.cols);
        for (int i = 0; i < shape.rows; i++)
            std::copy(fast[i], fast[i] + shape.cols, plain[i]);
        const std::string described = std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + ", " + std::to_string(threads) +
               " threads, seed " + std::to_string(seed);
        {
            const std::lock_guard<std::mutex> held(what_lock);
            what = described;
        }
        const auto stop_after_first = [](std::int64_t, std::int64_t) { throw StopAfterFirstPass{}; };
        began = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        current = run;
        try {
            if (whole)
                fill_pits(fast, 0.0, census.min, census.count_at_min, {}, threads);
            else
                fill_pits(fast, 0.0, census.min, census.count_at_min, stop_after_first, threads);
        } catch (const StopAfterFirstPass &) {
        }
        current = -1;
        if (whole) {
            testing::reference_fill(plain, 0.0, census.min, census.count_at_min);
        } else {
            try {
                fill_pits(plain, 0.0, census.min, census.count_at_min, stop_after_first, 1);
            } catch (const StopAfterFirstPass &) {
            }
        }
        if (!testing::same_bits(fast, plain)) {
            std::fprintf(stderr, "run %ld differs from the plain filling (%s)\n", run, described.c_str());
            return 1;
        }
        compared++;
    }
    finished = true;
    watchdog.join();
    std::printf("%ld runs, each the same as the plain filling\n", compared);
    return 0;
}
