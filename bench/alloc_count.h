// Counts heap allocations in the benchmark process: global operator new (every form) and,
// outside sanitizer builds, malloc, calloc and realloc themselves, so that allocations made
// by C code and by libraries are seen too.
#pragma once

#include <cstdint>

namespace zembrok_bench {

// Allocations since the process started.
uint64_t allocation_count();

}  // namespace zembrok_bench
