// The embedded streams decode to their pictures, and build_help_picture interleaves them.
#include "io/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "io/rle.h"

namespace zembrok {
namespace {

// One colour plane at one byte per pixel: 392 x 429.
constexpr int32_t PLANE = HELP_WIDTH * HELP_HEIGHT;  // 168168

// Decodes a stream into exactly `size` bytes and checks that it fills them without a warning.
std::vector<uint8_t> decode_exact(const uint8_t* stream, int32_t stream_size, int32_t size) {
    std::vector<uint8_t> out(static_cast<size_t>(size));
    testing::internal::CaptureStdout();
    const int32_t n = rle_decompress(stream, stream_size, out.data(), size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Not fatal, so the caller still gets a vector of the full size and can index it after a
    // mismatch.
    EXPECT_EQ(n, size);
    return out;
}

// Modes used by a stream, walked item by item; also tells where the walk ended and whether
// the last thing read was an item.
std::vector<uint8_t> modes_of(const uint8_t* s, int32_t len, int32_t& end, bool& ends_in_item) {
    // The caller must set ends_in_item beforehand: a stream of length 0 leaves it untouched.
    std::vector<uint8_t> modes;
    uint8_t mode = RLE_LITERAL;
    int32_t pos = 0;
    while (pos < len) {
        // The mode constants are taken as one unbroken range. A byte from that range at the start
        // of an item is a mode byte, so a data value that falls in it there has to be escaped.
        if (s[pos] >= RLE_LITERAL && s[pos] <= RLE_LONG_RUN) {
            mode = s[pos++];
            ends_in_item = false;
            if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
            continue;
        }
        // The lowest mode has one value per item and each higher mode one more. An escaped value
        // takes two bytes, so an escape as the last byte of the stream moves pos to len + 1, and
        // the caller sees an end that differs from the size.
        for (int i = 0; i <= mode - RLE_LITERAL && pos < len; ++i) {
            pos += s[pos] == RLE_ESCAPE ? 2 : 1;
        }
        ends_in_item = true;
    }
    end = pos;
    return modes;
}

TEST(EmbeddedPictures, StreamsDecodeToTheirSizesWithTheirModes) {
    struct Stream {
        const char* name;
        const uint8_t* data;
        int32_t size;
        int32_t decoded;
        // An upper bound only: a stream may do without this mode but must not use a higher one.
        uint8_t highest_mode;
    };
    const Stream streams[] = {
        {"help_red", help_red, help_red_size, PLANE, RLE_RUN},
        {"help_grn", help_grn, help_grn_size, PLANE, RLE_RUN},
        {"help_blu", help_blu, help_blu_size, PLANE, RLE_RUN},
        {"logo_rle", logo_rle, logo_rle_size, LOGO_SIZE, RLE_SHORT_RUN},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.size, 0);
        decode_exact(s.data, s.size, s.decoded);
        int32_t end = 0;
        bool ends_in_item = false;
        // modes_of runs once, before the first round of the loop, so end and ends_in_item are
        // already set for the checks below.
        for (uint8_t m : modes_of(s.data, s.size, end, ends_in_item)) {
            EXPECT_LE(m, s.highest_mode);
        }
        EXPECT_EQ(end, s.size) << "last item is cut";
        EXPECT_TRUE(ends_in_item) << "stream ends with a mode byte";
        EXPECT_LT(s.size, s.decoded) << "stream does not compress";
    }
}

TEST(EmbeddedPictures, LogoUsesOnlyGreyEntries) {
    const std::vector<uint8_t> logo = decode_exact(logo_rle, logo_rle_size, LOGO_SIZE);
    const auto [lo, hi] = std::minmax_element(logo.begin(), logo.end());
    EXPECT_GE(*lo, 44);
    EXPECT_LE(*hi, 252);
    // Without this a logo of one flat grey would pass the range checks.
    EXPECT_NE(*lo, *hi) << "the logo is blank";
}

TEST(BuildHelpPicture, PrintsLengthsAndInterleavesBlueGreenRed) {
    // The planes are decoded before the capture below starts, because decode_exact captures
    // standard output too and GoogleTest allows only one capture at a time.
    const std::vector<uint8_t> red = decode_exact(help_red, help_red_size, PLANE);
    const std::vector<uint8_t> grn = decode_exact(help_grn, help_grn_size, PLANE);
    const std::vector<uint8_t> blu = decode_exact(help_blu, help_blu_size, PLANE);

    testing::internal::CaptureStdout();
    build_help_picture();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zembrok_help_red_len=168168\n"
              "zembrok_help_grn_len=168168\n"
              "zembrok_help_blu_len=168168\n");
    EXPECT_EQ(help_width, 392);
    EXPECT_EQ(help_height, 429);
    ASSERT_EQ(help_pixels.size(), static_cast<size_t>(PLANE) * 3);
    for (size_t j = 0; j < static_cast<size_t>(PLANE); ++j) {
        // Leaves at the first wrong pixel; a check per pixel could print up to 168168 failures.
        if (help_pixels[3 * j] != blu[j] || help_pixels[3 * j + 1] != grn[j] ||
            help_pixels[3 * j + 2] != red[j]) {
            FAIL() << "pixel " << j << " is not blue, green, red";
        }
    }
}

TEST(HelpHeading, RedrawsOnlyItsBandAndTheEmbeddedHeadingIsTheOneItDraws) {
    // Captured only to keep the three length lines out of the test's own output.
    testing::internal::CaptureStdout();
    build_help_picture();
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> embedded = help_pixels;
    // The band as the picture tool drew it: redrawing the heading of the picture changes
    // nothing, so the band lies where the tool put it.
    std::vector<uint8_t> same = embedded;
    draw_help_heading(same, HELP_HEADING_NO_FILES);
    EXPECT_TRUE(same == embedded);

    std::vector<uint8_t> keys = embedded;
    draw_help_heading(keys, HELP_HEADING_VIEWER);
    const size_t row = static_cast<size_t>(HELP_WIDTH) * 3;
    // Byte offset of the band: a row is 392 * 3 = 1176 bytes, and the band is 16 rows high.
    const size_t band = row * HELP_HEADING_TOP;
    EXPECT_TRUE(std::equal(keys.begin(), keys.begin() + band, embedded.begin()));
    EXPECT_TRUE(
        std::equal(keys.begin() + band + 16 * row, keys.end(), embedded.begin() + band + 16 * row));
    // In the band: black and the heading's yellow only, the text centred at twice the font.
    int left = HELP_WIDTH, right = -1, top = 16, bottom = -1;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < HELP_WIDTH; ++x) {
            const uint8_t* p = &keys[band + y * row + x * 3];
            // HELP_HEADING_RGB starts with red while the picture stores blue first, hence the
            // reversed indices.
            const bool ink = p[0] == HELP_HEADING_RGB[2] && p[1] == HELP_HEADING_RGB[1] &&
                             p[2] == HELP_HEADING_RGB[0];
            ASSERT_TRUE(ink || (p[0] == 0 && p[1] == 0 && p[2] == 0)) << x << "," << y;
            if (!ink) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    // 14 characters of 16 px make 224 px, so centred text lies from 84 up to, but not including,
    // 308.
    const int width = 14 * 16;  // "KEYS AND FILES"
    EXPECT_GE(left, (HELP_WIDTH - width) / 2);
    EXPECT_LT(right, (HELP_WIDTH + width) / 2);
    // The 24 px allow for blank columns at the edges of the outer letters. Text at the single size
    // would span about 112 px and fail.
    EXPECT_GT(right - left, width - 24);
    EXPECT_LE(top, 2);
    EXPECT_GE(bottom, 11);
    EXPECT_TRUE(keys != embedded);
}

}  // namespace
}  // namespace zembrok
