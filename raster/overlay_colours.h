// The overlay colours: the palette entries below the image greys.
//
// Every window's palette starts as the grey ramp. The viewer sets the entries below the
// darkest image grey to the colours below in all palettes and raises every image pixel below
// it to it, so a byte of an image area is an overlay exactly when it is below
// first_image_grey(), and a grey level otherwise. Where a scaled view reduces a block that
// holds several overlays, the lowest entry wins: the order of the table is also the order of
// precedence. A new colour is a new row of OVERLAY_COLOURS and its name here.
//
// A plain pair uses the first three colours and images start at grey 3, the panels' ground.
// The match colours come after that ground, and only a run with matches uses them: then the
// images start at MATCH_IMAGE_GREY, so every picture without matches keeps its pixels.
#pragma once

#include <cstdint>

namespace zembrok {

struct OverlayColour {
    int index;  // its palette entry: its row in OVERLAY_COLOURS
    int32_t red, green, blue;
};

constexpr int COLOUR_RED = 0;         // image 1's chosen point and its line
constexpr int COLOUR_YELLOW = 1;      // image 2's chosen point and its line, the selected grid line
constexpr int COLOUR_BLUE = 2;        // the epipoles and the other grid lines
constexpr int COLOUR_GROUND = 3;      // the panels' ground, grey 3 in every palette
constexpr int COLOUR_MATCH_GOOD = 4;  // a match within 1 px of its lines: green
constexpr int COLOUR_MATCH_FAIR = 5;  // within 3 px: orange
constexpr int COLOUR_MATCH_POOR = 6;  // beyond, or without a line: magenta

constexpr OverlayColour OVERLAY_COLOURS[] = {
    {COLOUR_RED, 255, 40, 40},         {COLOUR_YELLOW, 255, 255, 40},
    {COLOUR_BLUE, 40, 40, 255},        {COLOUR_GROUND, 3, 3, 3},
    {COLOUR_MATCH_GOOD, 40, 220, 40},  {COLOUR_MATCH_FAIR, 255, 150, 0},
    {COLOUR_MATCH_POOR, 235, 40, 235},
};

constexpr int OVERLAY_COLOUR_COUNT =
    static_cast<int>(sizeof OVERLAY_COLOURS / sizeof OVERLAY_COLOURS[0]);
// The darkest grey an image pixel can have without matches: the panels' ground.
constexpr int FIRST_IMAGE_GREY = COLOUR_GROUND;
// ... and with matches: above every colour of the table.
constexpr int MATCH_IMAGE_GREY = OVERLAY_COLOUR_COUNT;

constexpr bool overlay_rows_in_order() {
    for (int i = 0; i < OVERLAY_COLOUR_COUNT; ++i) {
        if (OVERLAY_COLOURS[i].index != i) return false;
    }
    return true;
}
static_assert(overlay_rows_in_order(), "each overlay colour sits in the row of its entry");
static_assert(MATCH_IMAGE_GREY < 256, "the image greys need entries of their own");

// FIRST_IMAGE_GREY, or MATCH_IMAGE_GREY once the match colours are in use. Process-wide:
// chosen once at start-up, before the images are loaded.
int first_image_grey();
void use_match_colours(bool on = true);

inline bool is_overlay(uint8_t value) {
    return value < first_image_grey();
}

}  // namespace zembrok
