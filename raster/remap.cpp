#include "raster/remap.h"

#include <algorithm>
#include <cmath>

namespace zembrok {

void reset_remap_table(RemapTable& table, int32_t width, int32_t height, int32_t source_width,
                       int32_t source_height) {
    if (width < 1 || height < 1 || source_width < 1 || source_height < 1)
        width = height = source_width = source_height = 0;
    table.width = width;
    table.height = height;
    table.source_width = source_width;
    table.source_height = source_height;
    const size_t n = size_t(width) * size_t(height);
    table.source.assign(n, -1);
    table.fraction.assign(n, 0);
}

namespace {

// The left (or top) pixel of the blended pair and the weight of the other one, 0..128. A
// source one pixel wide blends a pixel with itself.
bool split(double p, int32_t size, int32_t& base, int& weight) {
    if (!(p >= -0.5 && p <= double(size) - 0.5)) return false;
    p = std::clamp(p, 0.0, double(size - 1));
    if (size == 1) {
        base = 0;
        weight = 0;
        return true;
    }
    const double f = std::floor(p);
    base = std::min(int32_t(f), size - 2);
    weight = int(std::lround((p - base) * 128.0));
    return true;
}

}  // namespace

void set_remap_source(RemapTable& table, size_t i, double x, double y) {
    if (i >= table.source.size()) return;
    int32_t x0, y0;
    int wx, wy;
    if (!split(x, table.source_width, x0, wx) || !split(y, table.source_height, y0, wy)) {
        table.source[i] = -1;
        table.fraction[i] = 0;
        return;
    }
    table.source[i] = y0 * table.source_width + x0;
    table.fraction[i] = uint16_t(wx | (wy << 8));
}

void remap_bilinear(const uint8_t* src, const RemapTable& table, uint8_t* dst, uint8_t fill) {
    const size_t n = table.source.size();
    const uint8_t none = std::max<uint8_t>(fill, 3);
    // A source one pixel wide or high has no neighbour to the right or below: the weight is 0
    // there, so the neighbour read is the pixel itself.
    const int32_t right = table.source_width > 1 ? 1 : 0;
    const int32_t down = table.source_height > 1 ? table.source_width : 0;
    const int32_t* source = table.source.data();
    const uint16_t* fraction = table.fraction.data();
    for (size_t i = 0; i < n; ++i) {
        const int32_t s = source[i];
        if (s < 0) {
            dst[i] = none;
            continue;
        }
        const int fx = fraction[i] & 0xff, fy = fraction[i] >> 8;
        const uint8_t* p = src + s;
        const int top = p[0] * (128 - fx) + p[right] * fx;
        const int bottom = p[down] * (128 - fx) + p[down + right] * fx;
        const int v = (top * (128 - fy) + bottom * fy + 8192) >> 14;
        // A blend of values >= 3 is >= 3; the guard keeps it so for any source bytes.
        dst[i] = uint8_t(std::max(v, 3));
    }
}

}  // namespace zembrok
