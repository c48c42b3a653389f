/*
 * Keeps the process-wide lowest image grey, the bound that separates overlays from image pixels.
 */
#include "raster/overlay_colours.h"

namespace zembrok {

namespace {
int image_floor = FIRST_IMAGE_GREY;
}

int first_image_grey() {
    return image_floor;
}

void use_match_colours(bool on) {
    image_floor = on ? MATCH_IMAGE_GREY : FIRST_IMAGE_GREY;
}

}  // namespace zembrok
