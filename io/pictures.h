// The pictures the program carries: the help picture (392 x 429, three run-length planes)
// and the logo (151 x 23 grey). The streams are generated at build time from the sources in
// io/pictures/.
#pragma once

#include <cstdint>
#include <vector>

namespace zembrok {

constexpr int32_t HELP_WIDTH = 392;
constexpr int32_t HELP_HEIGHT = 429;
constexpr int32_t LOGO_WIDTH = 151;
constexpr int32_t LOGO_HEIGHT = 23;
constexpr int32_t LOGO_SIZE = LOGO_WIDTH * LOGO_HEIGHT;  // 3473

extern const uint8_t help_red[];
extern const int32_t help_red_size;
extern const uint8_t help_grn[];
extern const int32_t help_grn_size;
extern const uint8_t help_blu[];
extern const int32_t help_blu_size;
extern const uint8_t logo_rle[];
extern const int32_t logo_rle_size;

// Set by build_help_picture: blue, green, red bytes per pixel, row-major, top row first.
extern int32_t help_width;
extern int32_t help_height;
extern std::vector<uint8_t> help_pixels;

// Decodes the three planes, prints their lengths and interleaves them into help_pixels.
void build_help_picture();

}  // namespace zembrok
