// A synthetic grey picture for the benchmarks: a gradient with noise, kept above the overlay
// values (3..255), the same for the same seed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrok_bench {

inline std::vector<uint8_t> noisy_gradient(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> picture(size_t(width) * size_t(height));
    uint32_t state = seed;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int v = x * 200 / width + y * 50 / height + int(state >> 28);
            picture[size_t(y) * width + x] = uint8_t(std::clamp(v, 3, 255));
        }
    return picture;
}

}  // namespace zembrok_bench
