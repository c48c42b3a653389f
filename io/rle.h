// Run-length streams of the embedded pictures.
//
// A stream is a sequence of items in a current mode: 154 literal (v), 155 short run (count, v),
// 156 run (count low, high, v), 157 long run (count low, middle, high, v). The bytes 154..157 at
// the start of an item switch the mode; any byte of an item may be escaped as 158, b ^ 0x90.
#pragma once

#include <cstdint>

namespace zembrok {

constexpr uint8_t RLE_LITERAL = 154;
constexpr uint8_t RLE_SHORT_RUN = 155;
constexpr uint8_t RLE_RUN = 156;
constexpr uint8_t RLE_LONG_RUN = 157;
constexpr uint8_t RLE_ESCAPE = 158;
constexpr uint8_t RLE_ESCAPE_XOR = 0x90;

// Decodes src[0..src_len) into dst[0..dst_len); returns the number of bytes written.
int32_t rle_decompress(const uint8_t* src, int32_t src_len, uint8_t* dst, int32_t dst_len);

}  // namespace zembrok
