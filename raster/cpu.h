// What the processor offers beyond the x86-64 baseline, asked once. Routines with an AVX2
// path (compiled with the target attribute) take it only where this says so; every layer
// asks here.
#pragma once

namespace zembrok {

inline bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace zembrok
