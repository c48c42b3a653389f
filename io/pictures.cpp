// The help picture: decodes the three embedded colour planes and interleaves them into the
// blue, green, red layout that the 24-bit presentation takes.
#include "io/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/rle.h"
#include "raster/font.h"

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
        // resize zero-fills each plane, so where a stream decodes to fewer than pixels bytes the
        // rest of that plane stays 0.
        red.resize(pixels);
        grn.resize(pixels);
        blu.resize(pixels);
        help_pixels.assign(pixels * 3, 0);
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR mallocing decompressed image_red,grn,or ble\n", stdout);
        std::exit(1);
    }

    // 392 x 429 gives 168168, the room in each plane; rle_decompress stops there, so a longer
    // stream cannot write past a plane's end.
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

void draw_help_heading(std::vector<uint8_t>& pixels, const char* heading) {
    constexpr int SCALE = 2;
    const size_t row_bytes = static_cast<size_t>(HELP_WIDTH) * 3;
    // The band ends before row 84 + 16 = 100, so a buffer under 100 rows of 1176 bytes is left
    // untouched.
    if (pixels.size() < row_bytes * (HELP_HEADING_TOP + 8 * SCALE)) return;
    // The text at 1:1, ink 1 on 0, then blown up into the band.
    const int length = static_cast<int>(std::strlen(heading));
    const int cells_width = length * 8;
    // At least one column is allocated, so an empty heading still has a buffer and just clears the
    // band.
    std::vector<uint8_t> cells(static_cast<size_t>(std::max(cells_width, 1)) * 8, 0);
    DRAW_STRING(cells.data(), cells_width, 8, 0, 0, heading, 1, 0);
    // "KEYS AND FILES" has 14 characters: 14 * 8 * 2 = 224 columns, so left is (392 - 224) / 2 =
    // 84. Beyond 24 characters left turns negative and the px test below clips both sides.
    const int left = (HELP_WIDTH - cells_width * SCALE) / 2;
    for (int y = 0; y < 8 * SCALE; ++y) {
        uint8_t* row = pixels.data() + (HELP_HEADING_TOP + y) * row_bytes;
        std::fill_n(row, row_bytes, uint8_t{0});
        for (int x = 0; x < cells_width * SCALE; ++x) {
            const int px = left + x;
            if (px < 0 || px >= HELP_WIDTH) continue;
            // Integer division spreads one cell over a 2 x 2 block: x 6 and 7 both read column 3.
            if (cells[static_cast<size_t>(y / SCALE) * cells_width + x / SCALE] == 0) continue;
            uint8_t* p = row + static_cast<size_t>(px) * 3;
            p[0] = HELP_HEADING_RGB[2];
            p[1] = HELP_HEADING_RGB[1];
            p[2] = HELP_HEADING_RGB[0];
        }
    }
}

}  // namespace zembrok
