// Fuzz target: the run-length decoder on arbitrary streams and capacities, against a plain
// reference decoding written from the format's rules, with guard bytes past the capacity.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "io/rle.h"

namespace {

using namespace zembrok;

// Reads one byte of an item with the escape rule; false when the stream ends.
bool item_byte(const uint8_t* src, int32_t len, int32_t& pos, uint8_t& b) {
    if (pos >= len) return false;
    if (src[pos] == RLE_ESCAPE) {
        if (pos + 1 >= len) return false;
        b = static_cast<uint8_t>(src[pos + 1] ^ RLE_ESCAPE_XOR);
        pos += 2;
        return true;
    }
    b = src[pos++];
    return true;
}

// Returns the bytes decoded up to the point where decoding stops, so the vector's size stands for
// the count the decoder must report. The mode lasts from one item to the next until another mode
// byte replaces it, and a stream without a mode byte is read as literals.
std::vector<uint8_t> reference(const uint8_t* src, int32_t len, int32_t capacity) {
    std::vector<uint8_t> out;
    uint8_t mode = RLE_LITERAL;
    int32_t pos = 0;
    while (pos < len) {
        uint8_t first = src[pos];
        if (first >= RLE_LITERAL && first <= RLE_LONG_RUN) {
            mode = first;
            ++pos;
        } else {
            int count_bytes = mode == RLE_LITERAL ? 0 : mode - RLE_SHORT_RUN + 1;
            int64_t count = 1;
            uint8_t b = 0;
            bool whole = true;
            if (count_bytes) {
                count = 0;
                for (int i = 0; i < count_bytes && whole; ++i) {
                    whole = item_byte(src, len, pos, b);
                    // Count bytes come low byte first: 0x34 then 0x12 give 0x1234. They pass
                    // through the same escape rule as values, so one count byte may take two bytes
                    // of the stream.
                    count |= int64_t{b} << (8 * i);
                }
            }
            uint8_t value = 0;
            whole = whole && item_byte(src, len, pos, value);
            // An item cut by the end of the stream adds nothing, even when its count was complete.
            if (!whole) return out;
            for (int64_t i = 0; i < count && static_cast<int32_t>(out.size()) < capacity; ++i)
                out.push_back(value);
        }
        if (pos >= len) return out;
        if (static_cast<int32_t>(out.size()) >= capacity) return out;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    ByteReader in{data, size};
    // Fourteen bits of capacity, 0 to 16383, so that empty and tiny buffers occur as well as ones
    // that hold a long run.
    int32_t capacity = static_cast<int32_t>(in.u8()) | (static_cast<int32_t>(in.u8() & 0x3f) << 8);
    std::vector<uint8_t> src(in.data, in.data + in.size);
    if (src.empty()) src.push_back(0);  // the decoder is given at least one byte
    const int32_t len = static_cast<int32_t>(src.size());

    constexpr int32_t guard = 64;
    std::vector<uint8_t> dst(static_cast<size_t>(capacity) + guard, 0xA5);
    int32_t written = rle_decompress(src.data(), len, dst.data(), capacity);
    check(written >= 0 && written <= capacity, "count out of 0..capacity");
    for (int32_t i = capacity; i < capacity + guard; ++i)
        check(dst[i] == 0xA5, "byte written past the capacity");

    std::vector<uint8_t> expected = reference(src.data(), len, capacity);
    // The sizes are compared first, so that the byte comparison after it covers exactly what the
    // decoder wrote.
    check(static_cast<int32_t>(expected.size()) == written, "count differs from the reference");
    check(std::equal(expected.begin(), expected.end(), dst.begin()),
          "bytes differ from the reference");
    return 0;
}
