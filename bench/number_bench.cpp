// Conversions of one value, ours against the C library, with Google Benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixed_format.h"
#include "number_tokens.h"

namespace {

// The fixed seed gives each benchmark the same 65,536 values. Metres are rounded to millimetres,
// and about one in three gets 1/3 added, so that 12.345 becomes 12.678333... and has digits beyond
// the six that are printed.
std::vector<double> dem_values()
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> metres(-50.0, 3000.0);
    std::vector<double> values(1 << 16);
    for (double &v : values)
        v = std::round(metres(rng) * 1000.0) / 1000.0 + (rng() % 3 == 0 ? 1.0 / 3 : 0.0);
    return values;
}

// The same values as text with six decimals, such as 12.678333, made before the timed loops start.
std::vector<std::string> dem_tokens()
{
    std::vector<std::string> tokens;
    char text[64];
    for (double v : dem_values()) {
        std::snprintf(text, sizeof text, "%lf", v);
        tokens.emplace_back(text);
    }
    return tokens;
}

void BM_parse_decimal(benchmark::State &state)
{
    const auto tokens = dem_tokens();
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the index from 65,535 back to 0, which relies on the list holding exactly
        // 1 << 16 entries. DoNotOptimize keeps the unused result from letting the compiler drop
        // the call.
        benchmark::DoNotOptimize(karven::parse_decimal(tokens[k++ & 0xFFFF]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_parse_decimal);

void BM_strtod(benchmark::State &state)
{
    const auto tokens = dem_tokens();
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strtod(tokens[k++ & 0xFFFF].c_str(), nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_strtod);

void BM_format_fixed6(benchmark::State &state)
{
    const auto values = dem_values();
    char text[karven::fixed6_max_chars];
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(karven::format_fixed6(values[k++ & 0xFFFF], text));
        // Makes the compiler treat the characters in text as read, so the writes into the buffer
        // cannot be removed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_format_fixed6);

void BM_snprintf_lf(benchmark::State &state)
{
    const auto values = dem_values();
    char text[karven::fixed6_max_chars];
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%lf", values[k++ & 0xFFFF]));
        benchmark::ClobberMemory();
    }
    // One item per iteration, so the reported rate is conversions per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_snprintf_lf);

} // namespace

BENCHMARK_MAIN();
