// Encoder for the run-length streams that rle_decompress reads (format in io/rle.h).
//
// The input is split into stretches of equal bytes; each stretch is written as literals or as
// runs of one of the allowed run modes, whichever is shortest counting escapes and mode
// switches (a dynamic programme over the stretches and the current mode). The stream never
// ends with a mode byte: its last item ends at its last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrok {

// highest_mode is the largest mode the stream may use: RLE_LITERAL (literals only),
// RLE_SHORT_RUN, RLE_RUN or RLE_LONG_RUN; all modes from RLE_LITERAL up to it are allowed.
std::vector<uint8_t> rle_compress(const uint8_t* data, size_t size, uint8_t highest_mode);

}  // namespace zembrok
