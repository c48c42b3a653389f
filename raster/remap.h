// Resampling of an 8-bit grey image through a per-pixel table of source positions.
//
// A RemapTable belongs to one destination size (width x height) and one source size. For each
// destination pixel i (row-major, top row first) it holds the source pixel at the top left of
// the 2 x 2 block that is blended (source[i], a byte index y0 * source_width + x0) and the
// position inside that block in 1/128 pixel (fraction[i]: low byte x, high byte y, each 0..128).
// source[i] = -1 marks a pixel with no source; it gets the fill value. Pixel (0, 0) is the
// centre of the top-left pixel in both images. The table is built once (set_remap_source for
// each pixel) and then used for every remap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrok {

struct RemapTable {
    int32_t width = 0, height = 0;                // destination
    int32_t source_width = 0, source_height = 0;  // source
    std::vector<int32_t> source;                  // width * height, -1: none
    std::vector<uint16_t> fraction;               // width * height, x | y << 8
};

// Sizes the table for a destination and a source (reusing its storage) and marks every pixel
// as without a source. Sizes below 1 give an empty table.
void reset_remap_table(RemapTable& table, int32_t width, int32_t height, int32_t source_width,
                       int32_t source_height);

// A source coordinate p of a source size (width or height) as the left (or top) pixel of the
// blended pair and the weight of the other one, 0..128; false when p is more than half a pixel
// outside or not finite. A source one pixel wide blends a pixel with itself.
inline bool remap_split(double p, int32_t size, int32_t& base, int& weight) {
    if (!(p >= -0.5 && p <= double(size) - 0.5)) return false;
    p = std::clamp(p, 0.0, double(size - 1));
    if (size == 1) {
        base = 0;
        weight = 0;
        return true;
    }
    const int32_t q = int32_t(p * 128.0 + 0.5);  // p >= 0: truncation rounds
    base = q >> 7;
    weight = q & 127;
    if (base > size - 2) {  // the last pixel: blended wholly from the right of its pair
        weight += (base - (size - 2)) * 128;
        base = size - 2;
    }
    return true;
}

// Destination pixel i is taken from the source position (x, y). Positions within half a pixel
// outside the source are held at its edge; farther out, or not finite, the pixel has no source.
// Inline: a table is filled pixel by pixel.
inline void set_remap_source(RemapTable& table, size_t i, double x, double y) {
    if (i >= table.source.size()) return;
    int32_t x0, y0;
    int wx, wy;
    if (!remap_split(x, table.source_width, x0, wx) ||
        !remap_split(y, table.source_height, y0, wy)) {
        table.source[i] = -1;
        table.fraction[i] = 0;
        return;
    }
    table.source[i] = y0 * table.source_width + x0;
    table.fraction[i] = uint16_t(wx | (wy << 8));
}

// dst (table.width x table.height, row stride table.width) from src (table.source_width x
// table.source_height, stride source_width), bilinear. Results are rounded and never below 3,
// since 0, 1 and 2 are the overlay colours; pixels without a source get max(fill, 3).
void remap_bilinear(const uint8_t* src, const RemapTable& table, uint8_t* dst, uint8_t fill);

}  // namespace zembrok
