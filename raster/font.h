// The 8 x 8 bitmap font, text and picture blits into 8-bit buffers (same target convention
// as raster.h).
//
// mgcd holds 8 bytes per glyph, row 0 first; in each row byte, column j has ink when bit
// (j + 4) mod 8 is set.
#pragma once

#include <cstdint>
#include <memory>

namespace zembrok {

constexpr int TRANSPARENT_BACKGROUND = -1;
constexpr int MGCD_SIZE = 2100;

// The glyph table, built by INIT_MGCD on first use.
extern std::unique_ptr<uint8_t[]> mgcd;

void INIT_MGCD();
void DRAW_CHAR(uint8_t* buffer, int W, int H, int x, int y, int character, int colour,
               int background);
void DRAW_STRING(uint8_t* buffer, int W, int H, int x, int y, const char* text, int colour,
                 int background);
void BLIT_PICTURE(const uint8_t* picture, int picture_width, int picture_height, int x, int y,
                  uint8_t* buffer, int W, int H);

}  // namespace zembrok
