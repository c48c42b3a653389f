#include "raster/remap.h"

#include <algorithm>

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
