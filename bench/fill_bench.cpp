// The filling on a 4000 x 4000 LiDAR-like grid, ours against the plain pass loop: passes,
// seconds, cells changed, and whether both give the same grid bit for bit.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "census.h"
#include "pit_filling.h"
#include "reference_filling.h"
#include "terrain.h"

using namespace karven;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts cells whose bits differ, each comparison adding 0 or 1. Both grids must have the same
// size, as the bounds come from before.
std::int64_t changed_cells(const Grid<double> &before, const Grid<double> &after)
{
    std::int64_t n = 0;
    for (int i = 0; i < before.rows(); i++)
        for (int j = 0; j < before.cols(); j++)
            n += std::memcmp(&before[i][j], &after[i][j], sizeof(double)) != 0;
    return n;
}

// Runs both fillings on separate copies of one input with the same census, then compares pass
// count, outcome and cells. The copies are made before each clock starts.
void compare(const char *name, const Grid<double> &input)
{
    const Census census = take_census(input);
    Grid<double> ours = bench::copy_of(input);
    auto start = std::chrono::steady_clock::now();
    double first_pass_s = 0.0; // the seconds of the first pass, told by the first report
    // Holds start by reference, and start is set again for the plain loop. That does no harm
    // because the value is read during fill_pits, before the reset.
    const auto after_pass = [&](std::int64_t passes, std::int64_t) {
        if (passes == 1)
            first_pass_s = seconds_since(start);
    };
    const FillResult fast = fill_pits(ours, 0.0, census.min, census.count_at_min, after_pass);
    const double fast_s = seconds_since(start);

    Grid<double> plain = bench::copy_of(input);
    start = std::chrono::steady_clock::now();
    const auto slow = testing::reference_fill(plain, 0.0, census.min, census.count_at_min);
    const double slow_s = seconds_since(start);

    bool same = fast.passes == slow.passes && fast.outcome == slow.outcome;
    // Each row is compared as one block, 4000 * 8 = 32,000 bytes here. The loop is skipped when
    // passes or outcome already differ, and it ends at the first differing row.
    for (int i = 0; same && i < ours.rows(); i++)
        same = std::memcmp(ours[i], plain[i], sizeof(double) * static_cast<std::size_t>(ours.cols())) == 0;

    std::printf("%s: %d x %d, %lld cells at the minimum\n", name, input.rows(), input.cols(),
                static_cast<long long>(census.count_at_min));
    // The cells changed are counted by comparing with the input, while the rate is built on
    // fast.stores, the filling's own figure.
    std::printf("  ours : %6lld passes %9.3f s  %10lld cells changed  %8.1f M changes/s\n",
                static_cast<long long>(fast.passes), fast_s, static_cast<long long>(changed_cells(input, ours)),
                static_cast<double>(fast.stores) / fast_s / 1e6);
    std::printf("         first pass %.3f s, the %lld passes after it %.3f s\n", first_pass_s,
                static_cast<long long>(fast.passes - 1), fast_s - first_pass_s);
    // The plain rate is passes times all cells: 10 passes over 16 million cells in 2 s would print
    // 80.0 M cells visited/s. It is a different measure from the changes/s above.
    std::printf("  plain: %6lld passes %9.3f s  %10lld cells changed  %8.1f M cells visited/s\n",
                static_cast<long long>(slow.passes), slow_s, static_cast<long long>(changed_cells(input, plain)),
                static_cast<double>(slow.passes) * static_cast<double>(input.cells()) / slow_s / 1e6);
    std::printf("  plain / ours = %.1f x   identical results: %s\n\n", slow_s / fast_s, same ? "yes" : "NO");
}

} // namespace

int main()
{
    const int n = 4000;
    Grid<double> scattered = bench::terrain(n, n);
    bench::scatter_pits(scattered);
    compare("(a) scattered single-cell pits", scattered);

    Grid<double> margin = bench::terrain(n, n);
    bench::no_data_margin(margin, 200);
    compare("(b) -9999 margin 200 cells wide", margin);
    return 0;
}
