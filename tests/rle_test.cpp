// Run-length decoder on hand-made streams, and the encoder against the decoder.
#include "io/rle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/rle_encoder.h"

namespace zembrok {
namespace {

const std::string WARNING = "WARNING: rle_decompress expanded too large\n";

std::vector<uint8_t> repeat(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Decoded {
    std::vector<uint8_t> bytes;
    std::string out;  // what went to standard output
};

// Decodes into a buffer of the given capacity, with guard bytes behind it to catch overruns.
Decoded decode(const std::vector<uint8_t>& src, int32_t capacity) {
    std::vector<uint8_t> dst(static_cast<size_t>(capacity) + 16, 0xEE);
    testing::internal::CaptureStdout();
    const int32_t n =
        rle_decompress(src.data(), static_cast<int32_t>(src.size()), dst.data(), capacity);
    Decoded d;
    d.out = testing::internal::GetCapturedStdout();
    EXPECT_GE(n, 0);
    EXPECT_LE(n, capacity);
    for (size_t i = static_cast<size_t>(capacity); i < dst.size(); ++i) {
        EXPECT_EQ(dst[i], 0xEE) << "wrote past the capacity at " << i;
    }
    d.bytes.assign(dst.begin(), dst.begin() + n);
    return d;
}

struct Case {
    const char* name;
    std::vector<uint8_t> src;
    int32_t capacity;
    std::vector<uint8_t> expected;
    bool warns;
};

TEST(RleDecompress, Streams) {
    const std::vector<Case> cases = {
        {"short run", {155, 3, 7}, 100, {7, 7, 7}, false},
        {"run", {156, 4, 1, 9}, 1000, repeat(260, 9), false},
        {"long run", {157, 1, 0, 1, 5}, 70000, repeat(65537, 5), false},
        {"literal mode at the start", {65, 66}, 100, {65, 66}, false},
        {"escaped literal", {158, 10}, 100, {154}, false},
        {"escaped count", {155, 158, 10, 1}, 1000, repeat(154, 1), false},
        {"later byte stands for itself", {155, 2, 155}, 100, {155, 155}, false},
        {"mode bytes in a row", {155, 154, 65}, 100, {65}, false},
        {"count zero then more", {155, 0, 9, 3, 4, 154, 66}, 100, {4, 4, 4, 66}, false},
        {"run count zero", {156, 0, 0, 9, 157, 0, 0, 0, 1, 154, 67}, 100, {67}, false},
        {"escaped value", {155, 2, 158, 14}, 100, {158, 158}, false},
        {"escaped high count byte", {156, 0, 158, 14, 3}, 200000, repeat(158 * 256, 3), false},
        {"escaped middle count byte",
         {157, 1, 158, 14, 0, 3},
         200000,
         repeat(158 * 256 + 1, 3),
         false},
        {"escape of a plain byte", {158, 0xD1, 158, 0x90}, 100, {65, 0}, false},
        {"mix of modes",
         {1, 2, 155, 2, 3, 156, 3, 0, 4, 154, 5},
         100,
         {1, 2, 3, 3, 4, 4, 4, 5},
         false},
        {"full as the input ends", {155, 5, 1}, 2, {1, 1}, false},
        {"full with input left", {155, 5, 1, 65}, 2, {1, 1}, true},
        {"full with a mode byte left", {65, 66, 155}, 2, {65, 66}, true},
        {"literals beyond the capacity", {65, 66, 67}, 2, {65, 66}, true},
        {"long run beyond the capacity", {157, 255, 255, 255, 7, 8}, 3, {7, 7, 7}, true},
        {"value missing", {155, 5}, 100, {}, false},
        {"cut item after complete ones", {65, 156, 3, 0}, 100, {65}, false},
        {"lone trailing escape", {65, 158}, 100, {65}, false},
        {"escape inside a count cut off", {66, 156, 3, 158}, 100, {66}, false},
        {"only mode bytes", {155, 156, 157, 154}, 100, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.src, c.capacity);
        EXPECT_EQ(d.bytes, c.expected);
        EXPECT_EQ(d.out, c.warns ? WARNING : "");
    }
}

TEST(RleDecompress, DegenerateArgumentsWriteNothing) {
    const uint8_t src[] = {155, 3, 7};
    uint8_t dst[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    EXPECT_EQ(rle_decompress(nullptr, 3, dst, 4), 0);
    EXPECT_EQ(rle_decompress(src, 0, dst, 4), 0);
    EXPECT_EQ(rle_decompress(src, -5, dst, 4), 0);
    EXPECT_EQ(rle_decompress(src, 3, nullptr, 4), 0);
    EXPECT_EQ(rle_decompress(src, 3, dst, 0), 0);
    EXPECT_EQ(rle_decompress(src, 3, dst, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[3], 4);
}

// Streams whose items each claim up to 16M bytes must not write past a small buffer.
TEST(RleDecompress, HugeRunsStayInsideTheCapacity) {
    std::vector<uint8_t> src;
    for (int i = 0; i < 1000; ++i) src.insert(src.end(), {157, 255, 255, 255, 1, 154});
    const Decoded d = decode(src, 10);
    EXPECT_EQ(d.bytes, repeat(10, 1));
    EXPECT_EQ(d.out, WARNING);
}

// Round trip of the encoder through the decoder; also checks the modes the stream uses and
// that it does not end in a mode byte.
void expect_round_trip(const std::vector<uint8_t>& data, uint8_t highest_mode) {
    const std::vector<uint8_t> stream = rle_compress(data.data(), data.size(), highest_mode);
    if (data.empty()) {
        EXPECT_TRUE(stream.empty());
        return;
    }
    ASSERT_FALSE(stream.empty());
    const Decoded d = decode(stream, static_cast<int32_t>(data.size()));
    EXPECT_EQ(d.out, "");
    EXPECT_TRUE(d.bytes == data) << "round trip differs, size " << data.size();

    // Walk the items as the decoder does to see which modes occur and where the last item ends.
    uint8_t mode = RLE_LITERAL;
    size_t pos = 0;
    bool last_was_item = false;
    while (pos < stream.size()) {
        const uint8_t b = stream[pos];
        if (b >= RLE_LITERAL && b <= RLE_LONG_RUN) {
            mode = b;
            EXPECT_LE(mode, highest_mode) << "mode " << int(mode) << " at " << pos;
            ++pos;
            last_was_item = false;
            continue;
        }
        const int n = mode - RLE_LITERAL + 1;  // bytes per item
        for (int i = 0; i < n && pos < stream.size(); ++i) pos += stream[pos] == RLE_ESCAPE ? 2 : 1;
        last_was_item = true;
    }
    EXPECT_EQ(pos, stream.size());
    EXPECT_TRUE(last_was_item) << "stream ends with a mode byte";
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Runs of random lengths (some beyond 65535) of values biased to the escaped ones 154..158.
std::vector<uint8_t> run_heavy(size_t target, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < target) {
        const uint32_t kind = rng() % 10;
        size_t len = kind < 4 ? 1 + rng() % 4 : kind < 8 ? 1 + rng() % 600 : 1 + rng() % 140000;
        len = std::min(len, target - v.size());
        const uint8_t value =
            rng() % 2 ? static_cast<uint8_t>(154 + rng() % 5) : static_cast<uint8_t>(rng());
        v.insert(v.end(), len, value);
    }
    return v;
}

TEST(RleCompress, RoundTripsAndUsesOnlyAllowedModes) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {7},
        {158},
        {154, 155},
        {157, 157, 157},
        repeat(255, 154),
        repeat(256, 158),
        repeat(65535, 1),
        repeat(65536, 156),
        repeat(200000, 0),
        repeat(16777216 + 3, 9),  // beyond one long-run item
        random_bytes(1000, 1),
        random_bytes(50000, 2),
        run_heavy(3000, 3),
        run_heavy(400000, 4),
        concat(repeat(70000, 5), random_bytes(300, 5)),
    };
    for (uint8_t highest : {RLE_LITERAL, RLE_SHORT_RUN, RLE_RUN, RLE_LONG_RUN}) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (highest == RLE_LITERAL && inputs[i].size() > 100000) continue;
            SCOPED_TRACE("highest mode " + std::to_string(highest) + ", input " +
                         std::to_string(i));
            expect_round_trip(inputs[i], highest);
        }
    }
}

TEST(RleCompress, RunsAreCompact) {
    // One long-run item: mode byte, three count bytes, value.
    const std::vector<uint8_t> data = repeat(1000000, 3);
    EXPECT_EQ(rle_compress(data.data(), data.size(), RLE_LONG_RUN),
              (std::vector<uint8_t>{157, 0x40, 0x42, 0x0F, 3}));
    // Short stretches stay literals: no mode byte at all.
    const std::vector<uint8_t> mixed = {1, 2, 2, 3};
    EXPECT_EQ(rle_compress(mixed.data(), mixed.size(), RLE_LONG_RUN), mixed);
}

}  // namespace
}  // namespace zembrok
