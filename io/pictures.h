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

// The heading of the help picture: a band of rows HELP_HEADING_TOP .. + 15 across the whole
// width, black but for the text, in the 8 x 8 font at twice its size, centred, in yellow.
constexpr int32_t HELP_HEADING_TOP = 84;
constexpr uint8_t HELP_HEADING_RGB[3] = {255, 230, 50};
// The heading of the picture shown when no files are given.
constexpr const char* HELP_HEADING_NO_FILES = "SPECIFY THREE FILES";
// The heading of the help opened while the viewer runs.
constexpr const char* HELP_HEADING_VIEWER = "KEYS AND FILES";
// Redraws the heading band of a help picture (blue, green, red bytes per pixel) with heading
// (at most 24 characters fit).
void draw_help_heading(std::vector<uint8_t>& pixels, const char* heading);

}  // namespace zembrok
