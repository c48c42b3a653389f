// Run-length stream decoder. Items are gathered whole before anything is written, so a stream
// cut inside an item leaves the output exactly as the complete items made it.
#include "io/rle.h"

#include <cstdio>
#include <cstring>

namespace zembrok {

namespace {

// Bytes an item of the given mode occupies before escapes.
int item_length(uint8_t mode) {
    switch (mode) {
        case RLE_SHORT_RUN:
            return 2;
        case RLE_RUN:
            return 3;
        case RLE_LONG_RUN:
            return 4;
        default:
            return 1;
    }
}

bool is_mode_byte(uint8_t b) {
    return b >= RLE_LITERAL && b <= RLE_LONG_RUN;
}

}  // namespace

int32_t rle_decompress(const uint8_t* src, int32_t src_len, uint8_t* dst, int32_t dst_len) {
    if (src == nullptr || dst == nullptr || src_len <= 0 || dst_len <= 0) return 0;

    uint8_t mode = RLE_LITERAL;
    int32_t pos = 0;
    int32_t out = 0;
    for (;;) {
        if (is_mode_byte(src[pos])) {
            mode = src[pos];
            ++pos;
        } else {
            const int n = item_length(mode);
            uint8_t item[4] = {0, 0, 0, 0};
            for (int i = 0; i < n; ++i) {
                if (pos >= src_len) return out;
                uint8_t b = src[pos++];
                if (b == RLE_ESCAPE) {
                    if (pos >= src_len) return out;
                    b = static_cast<uint8_t>(src[pos++] ^ RLE_ESCAPE_XOR);
                }
                item[i] = b;
            }
            // The loop only reaches an item with room left (out < dst_len).
            if (n == 1) {
                dst[out++] = item[0];
            } else {
                int32_t count = 0;
                for (int i = n - 2; i >= 0; --i) count = count * 256 + item[i];
                const int32_t room = dst_len - out;
                if (count > room) count = room;
                std::memset(dst + out, item[n - 1], static_cast<size_t>(count));
                out += count;
            }
        }
        if (pos >= src_len) return out;
        if (out >= dst_len) {
            std::fputs("WARNING: rle_decompress expanded too large\n", stdout);
            return out;
        }
    }
}

}  // namespace zembrok
