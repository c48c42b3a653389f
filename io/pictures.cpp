// The help picture: decodes the three embedded colour planes and interleaves them into the
// blue, green, red layout that the 24-bit presentation takes.
#include "io/pictures.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "io/rle.h"

namespace zembrok {

int32_t help_width = 0;
int32_t help_height = 0;
std::vector<uint8_t> help_pixels;

void build_help_picture() {
    help_width = HELP_WIDTH;
    help_height = HELP_HEIGHT;
    const size_t pixels = static_cast<size_t>(HELP_WIDTH) * HELP_HEIGHT;

    std::vector<uint8_t> red;
    std::vector<uint8_t> grn;
    std::vector<uint8_t> blu;
    try {
        red.resize(pixels);
        grn.resize(pixels);
        blu.resize(pixels);
        help_pixels.assign(pixels * 3, 0);
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR mallocing decompressed image_red,grn,or ble\n", stdout);
        std::exit(1);
    }

    const int32_t capacity = static_cast<int32_t>(pixels);
    const int32_t red_len = rle_decompress(help_red, help_red_size, red.data(), capacity);
    const int32_t grn_len = rle_decompress(help_grn, help_grn_size, grn.data(), capacity);
    const int32_t blu_len = rle_decompress(help_blu, help_blu_size, blu.data(), capacity);
    std::printf("zembrok_help_red_len=%d\n", red_len);
    std::printf("zembrok_help_grn_len=%d\n", grn_len);
    std::printf("zembrok_help_blu_len=%d\n", blu_len);

    for (size_t j = 0; j < pixels; ++j) {
        help_pixels[3 * j] = blu[j];
        help_pixels[3 * j + 1] = grn[j];
        help_pixels[3 * j + 2] = red[j];
    }
}

}  // namespace zembrok
