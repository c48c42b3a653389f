// Counts heap allocations in the benchmark process: global operator new (every form) and,
// outside sanitizer builds, malloc, calloc and realloc themselves, so that allocations made
// by C code and by libraries are seen too.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace zembrok_bench {

// Allocations since the process started.
uint64_t allocation_count();

// The allocations per iteration since before, as the counter allocs_per_pass.
inline void report_allocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs_per_pass"] =
        static_cast<double>(allocation_count() - before) / static_cast<double>(state.iterations());
}

}  // namespace zembrok_bench
