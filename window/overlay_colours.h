// The overlay colours: the palette entries below the image greys.
//
// Every window's palette starts as the grey ramp. The viewer sets entries 0 up to
// FIRST_IMAGE_GREY - 1 to the colours below in all palettes and raises every image pixel
// below FIRST_IMAGE_GREY to it, so a byte of a display buffer is an overlay exactly when it
// is below FIRST_IMAGE_GREY, and a grey level otherwise. Where a scaled view reduces a block
// that holds several overlays, the lowest entry wins: the order of the table is also the
// order of precedence. A new colour is a new row of OVERLAY_COLOURS and its name here.
#pragma once

#include <cstdint>

namespace zembrok {

struct OverlayColour {
    int index;  // its palette entry: its row in OVERLAY_COLOURS
    int32_t red, green, blue;
};

constexpr int COLOUR_RED = 0;     // image 1's chosen point and its line
constexpr int COLOUR_YELLOW = 1;  // image 2's chosen point and its line, the selected grid line
constexpr int COLOUR_BLUE = 2;    // the epipoles and the other grid lines

constexpr OverlayColour OVERLAY_COLOURS[] = {
    {COLOUR_RED, 255, 40, 40},
    {COLOUR_YELLOW, 255, 255, 40},
    {COLOUR_BLUE, 40, 40, 255},
};

constexpr int OVERLAY_COLOUR_COUNT =
    static_cast<int>(sizeof OVERLAY_COLOURS / sizeof OVERLAY_COLOURS[0]);
// The darkest grey an image pixel can have.
constexpr int FIRST_IMAGE_GREY = OVERLAY_COLOUR_COUNT;

constexpr bool overlay_rows_in_order() {
    for (int i = 0; i < OVERLAY_COLOUR_COUNT; ++i) {
        if (OVERLAY_COLOURS[i].index != i) return false;
    }
    return true;
}
static_assert(overlay_rows_in_order(), "each overlay colour sits in the row of its entry");
static_assert(FIRST_IMAGE_GREY < 256, "the image greys need entries of their own");

constexpr bool is_overlay(uint8_t value) {
    return value < FIRST_IMAGE_GREY;
}

}  // namespace zembrok
