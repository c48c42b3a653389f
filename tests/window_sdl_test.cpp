// The window layer through the real window system (SDL, offscreen driver under ctest): events
// pushed into the window system's own queue, real window resizes, presentation read back from
// the window, the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/keys.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok {
namespace {

// Run by hand outside ctest, the tests still need no display.
const bool offscreen_by_default = setenv("SDL_VIDEODRIVER", "offscreen", 0) == 0;

class WindowSdl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(offscreen_by_default);
        movie_open(0, 8, 4, 0, 0, "image <left.pgm>");
        movie_open(1, 8, 4, 8, 0, "image <right.pgm>");
        ASSERT_NE(movie_table.window[0], 0u);
        ASSERT_NE(movie_table.window[1], 0u);
        ASSERT_NE(movie_table.window[0], movie_table.window[1]);
        // Whatever the window system reported about the new windows is dispatched here.
        drain();
    }
    void TearDown() override {
        movie_close(0);
        movie_close(1);
        drain();
        movie_init();
    }

    static void drain() {
        for (int slot = 0; slot < 2; ++slot) {
            movie_key_hit(slot);
            while (movie_get_key(slot) != 1) {
            }
            movie_clicked(slot);
        }
    }
    static std::vector<int32_t> read_all(int slot) {
        std::vector<int32_t> keys;
        while (movie_key_hit(slot) == -1 && keys.size() < 50) keys.push_back(movie_get_key(slot));
        return keys;
    }
    static std::vector<uint8_t> read_back(int slot) {
        std::vector<uint8_t> rgb;
        int width = 0, height = 0;
        EXPECT_TRUE(movie_read_back_rgb(slot, rgb, width, height));
        EXPECT_EQ(width, movie_table.width[slot]);
        EXPECT_EQ(height, movie_table.height[slot]);
        return rgb;
    }
};

struct InjectedKey {
    uint32_t vk;  // virtual key, or 0 to send `typed`
    char typed;   // a main-keyboard character
    std::vector<int32_t> reads;
};

TEST_F(WindowSdl, KeysArriveAsTheirCodes) {
    const InjectedKey cases[] = {
        {VK_UP, 0, {0, 72}},    {VK_DOWN, 0, {0, 80}},
        {VK_LEFT, 0, {0, 75}},  {VK_RIGHT, 0, {0, 77}},
        {VK_HOME, 0, {0, 71}},  {VK_END, 0, {0, 79}},
        {VK_PRIOR, 0, {0, 73}}, {VK_NEXT, 0, {0, 81}},
        {VK_F1, 0, {0, 59}},    {VK_F10, 0, {0, 68}},
        {VK_F11, 0, {0, 69}},   {VK_F12, 0, {0, -122}},
        {VK_ADD, 0, {0, 10}},   {VK_SUBTRACT, 0, {0, 11}},
        {VK_ESCAPE, 0, {27}},   {VK_SPACE, 0, {32}},
        {VK_TAB, 0, {9}},       {VK_RETURN, 0, {13}},
        {'A', 0, {65}},         {'Z', 0, {90}},
        {'0', 0, {48}},         {'7', 0, {55}},
        {VK_SHIFT, 0, {}},      {VK_CONTROL, 0, {}},
        {VK_NUMPAD0, 0, {}},    {VK_NUMPAD0 + 5, 0, {}},
        {0, '+', {0, 10}},      {0, '=', {0, 10}},
        {0, '-', {0, 11}},      {0, 'q', {81}},
        {0, '4', {52}},         {0, ',', {}},
    };
    for (const InjectedKey& c : cases) {
        SCOPED_TRACE(testing::Message() << "vk " << c.vk << " typed " << c.typed);
        if (c.vk != 0) {
            movie_inject_key(0, c.vk, true);
            movie_inject_key(0, c.vk, false);
        } else {
            movie_inject_key_char(0, c.typed, true);
            movie_inject_key_char(0, c.typed, false);
        }
        EXPECT_EQ(read_all(0), c.reads);
        EXPECT_EQ(read_all(1), std::vector<int32_t>{});
    }
}

TEST_F(WindowSdl, AutoRepeatIsReportedOnceByDefault) {
    movie_inject_key(1, 'W', true);
    movie_inject_key(1, 'W', true);
    movie_inject_key(1, 'W', true);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{'W'});
    movie_inject_key(1, 'W', true);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{});
    movie_inject_key(1, 'W', false);
    movie_inject_key(1, 'W', true);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{'W'});
}

TEST_F(WindowSdl, ClicksAndPointerReachTheirSlot) {
    movie_inject_motion(1, 5, 3);
    movie_inject_button(1, 2, 1, true, true);
    movie_inject_button(1, 2, 1, true, false);
    movie_inject_button(1, 6, 3, true, true);
    movie_inject_button(1, 7, 2, false, true);
    movie_key_hit(0);  // any poll dispatches every window's events
    EXPECT_EQ(movie_clicked(0), 0);
    EXPECT_EQ(movie_clicked(1), 1);
    EXPECT_EQ(movie_clicked(1), 0);
    EXPECT_EQ(movie_table.click_x[1], 6);
    EXPECT_EQ(movie_table.click_y[1], 3);
    EXPECT_EQ(movie_table.left_down[1], 1);
    EXPECT_EQ(movie_table.right_latch[1], 1);
    EXPECT_EQ(movie_table.right_down[1], 1);
    EXPECT_EQ(movie_table.mouse_x[1], 5);
    EXPECT_EQ(movie_table.mouse_y[1], 3);

    // A drag that leaves the window reports clamped coordinates.
    movie_inject_button(0, -4, 70000, true, true);
    movie_inject_button(1, 6, 3, false, false);
    movie_key_hit(1);
    EXPECT_EQ(movie_clicked(0), 1);
    EXPECT_EQ(movie_table.click_x[0], 0);
    EXPECT_EQ(movie_table.click_y[0], 65535);
    EXPECT_EQ(movie_table.right_down[1], 0);
}

TEST_F(WindowSdl, CloseAndQuitReadAsEscapeOfThePolledSlot) {
    movie_inject_close(0);
    EXPECT_EQ(read_all(1), std::vector<int32_t>{27});
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
    EXPECT_NE(movie_table.window[0], 0u);  // closing is the application's business

    movie_inject_quit();
    EXPECT_EQ(read_all(0), std::vector<int32_t>{27});

    // A close that the window system also reports as quit reads as one escape.
    movie_inject_close(1);
    movie_inject_quit();
    EXPECT_EQ(read_all(1), std::vector<int32_t>{27});
    EXPECT_EQ(read_all(1), std::vector<int32_t>{});
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
}

TEST_F(WindowSdl, EventsOfAClosedWindowReachNobody) {
    movie_inject_key(1, 'A', true);
    movie_inject_close(1);
    movie_close(1);
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
    EXPECT_EQ(read_all(1), std::vector<int32_t>{});
}

// A 5-pixel row has a stride of 8 bytes; filler bytes must not show.
TEST_F(WindowSdl, IndexedBufferShowsThroughThePalette) {
    movie_open(2, 5, 2, 20, 20, "indexed");
    movie_set_palette_entry(2, 1, 255, 40, 40);
    movie_set_palette_entry(2, 5, 300, 256, 7);
    movie_set_palette_entry(2, 6, -1, 511, 1000);
    const uint8_t pixels[16] = {0, 1,   5,   6, 200, 9, 9, 9,  //
                                3, 255, 128, 1, 5,   9, 9, 9};
    movie_show8(2, pixels);
    const std::vector<uint8_t> expected = {
        0, 0, 0, 255, 40,  40,  44,  0,   7,   255, 255, 232, 200, 200, 200,
        3, 3, 3, 255, 255, 255, 128, 128, 128, 255, 40,  40,  44,  0,   7,
    };
    EXPECT_EQ(read_back(2), expected);

    // Palette changes show at the next presentation of the same pixels.
    movie_set_palette_entry(2, 5, 1, 2, 3);
    std::vector<uint8_t> changed = expected;
    changed[6] = 1, changed[7] = 2, changed[8] = 3;
    changed[27] = 1, changed[28] = 2, changed[29] = 3;
    movie_show8(2, pixels);
    EXPECT_EQ(read_back(2), changed);
    // An identical presentation changes nothing on the screen.
    movie_show8(2, pixels);
    EXPECT_EQ(read_back(2), changed);
    movie_close(2);
}

// Wide rows go through the fast widening of the grey ramp: every width around its steps of
// 16 and 32 pixels, overlay entries (below the ramp) scattered among the greys. Presentations
// that change single pixels here and there (greys, overlays, one for the other, at the ends
// of groups of 8 and 32 and in the last columns), or rows said to have moved, show the picture
// whole.
TEST_F(WindowSdl, WideIndexedRowsShowEveryPixelThroughThePalette) {
    for (const int W : {31, 32, 33, 47, 64, 100}) {
        SCOPED_TRACE(W);
        const int H = 3, stride = (W + 3) / 4 * 4;
        movie_open(2, W, H, 10, 10, "wide");
        movie_set_palette_entry(2, 1, 250, 10, 20);
        movie_set_palette_entry(2, 2, 5, 240, 30);
        std::vector<uint8_t> pixels(size_t(stride) * H);
        for (int i = 0; i < stride * H; ++i)
            pixels[size_t(i)] = i % 13 == 0 ? 1 : i % 29 == 0 ? 2 : uint8_t(16 + (i * 37) % 240);
        const auto expected_of = [&] {
            std::vector<uint8_t> expected;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const uint8_t v = pixels[size_t(y * stride + x)];
                    if (v == 1) {
                        expected.insert(expected.end(), {250, 10, 20});
                    } else if (v == 2) {
                        expected.insert(expected.end(), {5, 240, 30});
                    } else {
                        expected.insert(expected.end(), 3, v);
                    }
                }
            return expected;
        };
        movie_show8(2, pixels.data());
        EXPECT_EQ(read_back(2), expected_of());
        // Indices into the buffer: row 0 but for the last change.
        const std::vector<std::vector<int>> changes = {
            {0}, {7, 8}, {31, 32}, {W - 1}, {1, 13, 26, 40, 99}, {stride + 15, 2 * stride + 30}};
        uint8_t value = 200;
        for (const std::vector<int>& at : changes) {
            for (int i : at) {
                if (i >= stride * H || i % stride >= W) continue;  // beyond, or row padding
                uint8_t& p = pixels[size_t(i)];
                p = p < 16 ? value : p % 2 == 0 ? 1 : 2;  // overlays become greys and back
                value = uint8_t(value + 7);
            }
            movie_show8(2, pixels.data());
            ASSERT_EQ(read_back(2), expected_of()) << "changed from " << at[0];
        }
        // Rows said to have moved (the view moved) are converted without a comparison: all of
        // them changed, some, none, or more rows said than there are.
        for (const int moved : {2, H, 1, 100}) {
            for (int i = 0; i < stride * H; i += moved + 1)
                pixels[size_t(i)] = pixels[size_t(i)] < 16 ? 100 : i % 3 == 0 ? 1 : 60;
            movie_show8(2, pixels.data(), moved);
            ASSERT_EQ(read_back(2), expected_of()) << moved << " rows moved";
        }
        movie_close(2);
    }
}

// A presentation that changes some rows shows them and keeps the rest: runs of rows at the
// top, the bottom and between, more of them than are shown one by one.
TEST_F(WindowSdl, PresentationsThatChangeSomeRowsShowThePictureWhole) {
    const int W = 9, H = 60, stride = 12;
    movie_open(2, W, H, 10, 10, "rows");
    std::vector<uint8_t> pixels(size_t(stride) * H);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(40 + i % 150);
    const auto greys_of = [&](const std::vector<uint8_t>& p) {
        std::vector<uint8_t> rgb;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) rgb.insert(rgb.end(), 3, p[size_t(y) * stride + size_t(x)]);
        return rgb;
    };
    movie_show8(2, pixels.data());
    ASSERT_EQ(read_back(2), greys_of(pixels));
    const std::vector<std::vector<int>> changes = {
        {0},
        {H - 1},
        {5, 6, 7},
        {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 59},
        {1, 2, 3, 4, 30, 31, 58}};
    for (const std::vector<int>& rows : changes) {
        for (int y : rows) pixels[size_t(y) * stride + size_t(y % W)] ^= 0x55;
        movie_show8(2, pixels.data());
        ASSERT_EQ(read_back(2), greys_of(pixels)) << rows.size() << " rows from " << rows[0];
    }
    movie_close(2);
}

TEST_F(WindowSdl, TrueColourBufferShowsAsItIs) {
    movie_open(3, 3, 2, 40, 40, "true colour");
    // Blue, green, red per pixel; 9 bytes of a row padded to 12.
    const uint8_t pixels[24] = {1, 2, 3,   255, 0, 0, 10, 20,  30, 0xEE, 0xEE, 0xEE,
                                0, 0, 255, 7,   8, 9, 0,  255, 0,  0xEE, 0xEE, 0xEE};
    movie_show24(3, pixels);
    EXPECT_EQ(read_back(3), (std::vector<uint8_t>{3, 2, 1, 0, 0, 255, 30, 20, 10,  //
                                                  255, 0, 0, 9, 8, 7, 0, 255, 0}));
    // The same bytes as an indexed picture are a different presentation.
    movie_show8(3, pixels);
    EXPECT_EQ(read_back(3), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3,  //
                                                  0, 0, 0, 0, 0, 0, 10, 10, 10}));
    movie_close(3);
}

TEST_F(WindowSdl, EmptySlotsAndNullBuffersDrawNothing) {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    EXPECT_FALSE(movie_read_back_rgb(0, rgb, width, height));  // nothing presented yet
    const uint8_t pixels[32] = {};
    movie_show8(9, pixels);
    movie_show24(9, pixels);
    movie_show8(0, nullptr);
    movie_show24(0, nullptr);
    EXPECT_FALSE(movie_read_back_rgb(0, rgb, width, height));
    EXPECT_FALSE(movie_read_back_rgb(9, rgb, width, height));
    movie_close(9);
    movie_show8(0, pixels);
    EXPECT_EQ(read_back(0), std::vector<uint8_t>(8 * 4 * 3, 0));
}

TEST_F(WindowSdl, CloseAndReopenKeepPaletteAndKeys) {
    movie_set_palette_entry(0, 4, 10, 20, 30);
    movie_inject_key(0, VK_F12, true);
    movie_inject_button(0, 3, 2, true, true);
    movie_key_hit(0);
    EXPECT_EQ(movie_get_key(0), 0);  // first step of F12 read before the close
    movie_close(0);
    EXPECT_EQ(movie_table.window[0], 0u);
    movie_open(0, 4, 1, 0, 0, "again");
    EXPECT_EQ(movie_table.width[0], 4);
    EXPECT_EQ(movie_table.height[0], 1);
    EXPECT_EQ(movie_get_key(0), -122);
    EXPECT_EQ(movie_clicked(0), 1);
    EXPECT_EQ(movie_table.click_x[0], 3);
    const uint8_t pixels[4] = {4, 4, 9, 4};
    movie_show8(0, pixels);
    EXPECT_EQ(read_back(0), (std::vector<uint8_t>{10, 20, 30, 10, 20, 30, 9, 9, 9, 10, 20, 30}));
}

TEST_F(WindowSdl, WaitEventReturnsWhenAnEventIsQueuedOrTheTimeIsUp) {
    using clock = std::chrono::steady_clock;
    // A real window system may still be reporting on the new windows for a while.
    bool idle = false;
    auto start = clock::now();
    for (int i = 0; i < 20 && !idle; ++i) {
        drain();
        start = clock::now();
        idle = !movie_wait_event(60);
    }
    EXPECT_TRUE(idle);
    EXPECT_GE(clock::now() - start, std::chrono::milliseconds(50));

    movie_inject_key(0, 'E', true);
    start = clock::now();
    EXPECT_TRUE(movie_wait_event(10000));
    EXPECT_LT(clock::now() - start, std::chrono::milliseconds(5000));
    // Waiting consumed nothing.
    EXPECT_TRUE(movie_wait_event(0));
    EXPECT_EQ(read_all(0), std::vector<int32_t>{'E'});
}

TEST_F(WindowSdl, ResizedWindowReportsItsClientSizeOnce) {
    movie_inject_resize(0, 20, 10);
    EXPECT_TRUE(movie_wait_event(1000));  // a size change is input
    EXPECT_EQ(movie_resized(1), 0);
    EXPECT_EQ(movie_resized(0), 1);
    EXPECT_EQ(movie_resized(0), 0);
    EXPECT_EQ(movie_table.client_width[0], 20);
    EXPECT_EQ(movie_table.client_height[0], 10);
    // The buffers keep their size until the application changes it.
    EXPECT_EQ(movie_table.width[0], 8);
    EXPECT_EQ(movie_table.height[0], 4);

    // No smaller than the minimum once resizable.
    movie_set_resizable(1, true, 6, 3);
    movie_inject_resize(1, 2, 1);
    movie_key_hit(1);
    EXPECT_EQ(movie_resized(1), 1);
    EXPECT_EQ(movie_table.client_width[1], 6);
    EXPECT_EQ(movie_table.client_height[1], 3);

    // A window opened again starts at its opened size with nothing latched.
    movie_inject_resize(0, 30, 30);
    movie_key_hit(0);
    movie_close(0);
    movie_open(0, 5, 7, 0, 0, "again");
    EXPECT_EQ(movie_resized(0), 0);
    EXPECT_EQ(movie_table.client_width[0], 5);
    EXPECT_EQ(movie_table.client_height[0], 7);
}

// The whole client area after a presentation, as grey levels (all three components equal).
std::vector<int> window_greys(int slot, int& width, int& height) {
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(movie_read_back_window_rgb(slot, rgb, width, height));
    std::vector<int> greys;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        EXPECT_TRUE(rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2]) << i / 3;
        greys.push_back(rgb[i]);
    }
    return greys;
}

TEST_F(WindowSdl, BufferOfAnotherSizeShowsAtTheTopLeftClippedWithBlackBeyond) {
    // A 5 x 2 picture (stride 8) in the 8 x 4 window.
    movie_set_buffer_size(0, 5, 2);
    const uint8_t small[16] = {10, 11, 12, 13, 14, 99, 99, 99, 20, 21, 22, 23, 24, 99, 99, 99};
    movie_show8(0, small);
    int width = 0, height = 0;
    EXPECT_EQ(window_greys(0, width, height), (std::vector<int>{10, 11, 12, 13, 14, 0, 0, 0,  //
                                                                20, 21, 22, 23, 24, 0, 0, 0,  //
                                                                0,  0,  0,  0,  0,  0, 0, 0,  //
                                                                0,  0,  0,  0,  0,  0, 0, 0}));
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);

    // A 12 x 5 picture shows its top-left 8 x 4.
    movie_set_buffer_size(0, 12, 5);
    std::vector<uint8_t> large(12 * 5);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(100 + i);
    movie_show8(0, large.data());
    std::vector<int> expected;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) expected.push_back(100 + 12 * y + x);
    EXPECT_EQ(window_greys(0, width, height), expected);

    // The window grows: the kept picture shows again at once, black beyond it.
    movie_set_buffer_size(0, 5, 2);
    movie_show8(0, small);
    movie_inject_resize(0, 10, 3);
    movie_key_hit(0);
    EXPECT_EQ(window_greys(0, width, height),
              (std::vector<int>{10, 11, 12, 13, 14, 0, 0, 0, 0, 0,  //
                                20, 21, 22, 23, 24, 0, 0, 0, 0, 0,  //
                                0,  0,  0,  0,  0,  0, 0, 0, 0, 0}));
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 3);
}

TEST_F(WindowSdl, TitleAndUsableArea) {
    movie_set_title(1, "image <b\xC3\xA4r.pgm> 50%");
    EXPECT_EQ(movie_read_title(1), "image <b\xC3\xA4r.pgm> 50%");
    EXPECT_EQ(movie_read_title(0), "image <left.pgm>");
    movie_set_title(9, "no window");  // harmless
    EXPECT_EQ(movie_read_title(9), "");
    int32_t x = -1, y = -1, width = 0, height = 0;
    ASSERT_TRUE(movie_usable_area(x, y, width, height));
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
}

TEST_F(WindowSdl, RightClicksAndTheShiftStateOfLeftClicks) {
    const struct {
        const char* what;
        uint32_t held;  // VK_SHIFT, VK_CONTROL or 0, pressed before the click
        uint8_t shift;
    } clicks[] = {
        {"plain", 0, 0},
        {"shift", VK_SHIFT, 1},
        {"control", VK_CONTROL, 0},
        {"after shift was let go", 0, 0},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.what);
        if (c.held != 0) movie_inject_key(1, c.held, true);
        movie_inject_button(0, 3, 2, true, true);
        movie_inject_button(0, 3, 2, true, false);
        if (c.held != 0) movie_inject_key(1, c.held, false);
        movie_key_hit(1);
        EXPECT_EQ(movie_clicked(0), 1);
        EXPECT_EQ(movie_table.click_shift[0], c.shift);
    }

    movie_inject_button(1, 7, 3, false, true);
    movie_inject_button(1, 1, 1, false, false);
    EXPECT_TRUE(movie_wait_event(1000));
    EXPECT_EQ(movie_right_clicked(0), 0);
    EXPECT_EQ(movie_right_clicked(1), 1);
    EXPECT_EQ(movie_right_clicked(1), 0);
    EXPECT_EQ(movie_table.right_x[1], 7);
    EXPECT_EQ(movie_table.right_y[1], 3);
    EXPECT_EQ(movie_clicked(1), 0);
}

TEST_F(WindowSdl, TheKeyThatTypesAQuestionMarkReadsAs63) {
    movie_inject_key_char(0, '?', true);
    movie_inject_key_char(0, '?', false);
    EXPECT_EQ(read_all(0), std::vector<int32_t>{KEYCODE_QUESTION});
    // US layouts: the slash key with shift; shift let go before the key, as typists do.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        movie_inject_key(0, VK_SHIFT, true);
        movie_inject_key_char(0, '/', true);
        movie_inject_key(0, VK_SHIFT, false);
        movie_inject_key_char(0, '/', false);
        EXPECT_EQ(read_all(0), std::vector<int32_t>{KEYCODE_QUESTION});
    }
    // Without shift the slash key means nothing.
    movie_inject_key_char(0, '/', true);
    movie_inject_key_char(0, '/', false);
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
}

TEST_F(WindowSdl, WindowWithItsOwnCloseLatchesTheRequest) {
    movie_open(2, 4, 4, 30, 30, "Help");
    movie_set_own_close(2, true);
    movie_inject_close(2);
    EXPECT_TRUE(movie_wait_event(1000));
    EXPECT_EQ(read_all(0), std::vector<int32_t>{});
    EXPECT_EQ(read_all(2), std::vector<int32_t>{});
    EXPECT_EQ(movie_close_requested(2), 1);
    EXPECT_EQ(movie_close_requested(2), 0);
    // Closing the others still quits.
    movie_inject_close(1);
    EXPECT_EQ(read_all(0), std::vector<int32_t>{27});
    movie_set_own_close(2, false);
    movie_close(2);
}

TEST_F(WindowSdl, WaitTakesEventsThatLeaveNothingToReadWithoutReturning) {
    using clock = std::chrono::steady_clock;
    movie_inject_motion(0, 5, 3);
    movie_inject_key(0, VK_SHIFT, true);  // a key without a code
    movie_inject_key(0, VK_SHIFT, false);
    auto start = clock::now();
    EXPECT_FALSE(movie_wait_event(60));
    EXPECT_GE(clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(movie_table.mouse_x[0], 5);  // taken all the same
    EXPECT_EQ(movie_table.mouse_y[0], 3);
    // With no window system to deliver input, a wait without limit does not hang.
    start = clock::now();
    EXPECT_FALSE(movie_wait_event(-1));
    EXPECT_LT(clock::now() - start, std::chrono::milliseconds(2000));
    // An unread click ends every wait until it is read.
    movie_inject_button(1, 1, 1, true, true);
    EXPECT_TRUE(movie_wait_event(-1));
    EXPECT_TRUE(movie_wait_event(-1));
    EXPECT_EQ(movie_clicked(1), 1);
    EXPECT_FALSE(movie_wait_event(0));
}

TEST_F(WindowSdl, WaitKeyDropsPointerInputAndEndsAtAKey) {
    movie_inject_button(0, 1, 1, true, true);
    movie_inject_button(0, 2, 2, false, true);
    movie_inject_resize(0, 9, 9);
    movie_inject_key(0, 'Q', true);
    movie_wait_key(0);
    EXPECT_EQ(movie_clicked(0), 0);
    EXPECT_EQ(movie_right_clicked(0), 0);
    EXPECT_EQ(movie_resized(0), 0);
    EXPECT_EQ(read_all(0), std::vector<int32_t>{'Q'});  // the key stays for the caller
    movie_inject_close(1);
    movie_wait_key(0);
    EXPECT_EQ(read_all(0), std::vector<int32_t>{27});
}

TEST_F(WindowSdl, ScreenUpdatesCountPresentationsThatChangeTheWindow) {
    const uint8_t a[96] = {1, 2, 3};  // large enough for an 8 x 4 true-colour picture
    const uint8_t b[96] = {4, 5, 6};
    const uint64_t start = movie_screen_updates;
    movie_show8(0, a);
    EXPECT_EQ(movie_screen_updates, start + 1);
    movie_show8(0, a);
    EXPECT_EQ(movie_screen_updates, start + 1);  // the same picture again
    movie_show8(1, a);
    movie_show8(0, b);
    EXPECT_EQ(movie_screen_updates, start + 3);
    movie_set_palette_entry(0, 5, 1, 2, 3);
    movie_show8(0, b);
    EXPECT_EQ(movie_screen_updates, start + 4);
    movie_show24(0, b);  // the same bytes as another kind of picture
    EXPECT_EQ(movie_screen_updates, start + 5);
    // Showing the kept picture again after a size change counts too.
    movie_inject_resize(0, 12, 6);
    movie_key_hit(0);
    EXPECT_EQ(movie_screen_updates, start + 6);
}

// A death test checks what the child writes to its standard error; the program's message goes
// to standard output, and libraries of the window system may talk on standard error.
void only_stdout_is_checked() {
    std::fflush(stdout);
    const int checked = dup(2);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, 2);
    dup2(checked, 1);
}

// Without a window system the program says so and ends, instead of running without windows:
// whether the named driver does not exist or SDL would fall back on one that shows nothing.
TEST(WindowSdlStartup, NoDisplayEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* driver : {"no-such-driver", ""}) {
        SCOPED_TRACE(driver);
        EXPECT_EXIT(
            {
                setenv("SDL_VIDEODRIVER", driver, 1);
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                unsetenv("XDG_RUNTIME_DIR");
                only_stdout_is_checked();
                movie_open(0, 64, 64, 0, 0, "image <a.pgm>");
            },
            testing::ExitedWithCode(1),
            "^zembrok: cannot start the window system \\([^\n]+\\); a display is needed \\(X11 "
            "or Wayland\\)\n$");
    }
}

TEST(WindowSdlStartup, WindowThatCannotBeCreatedEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            only_stdout_is_checked();
            movie_open(0, 100000, 64, 0, 0, "image <huge.pgm>");
        },
        testing::ExitedWithCode(1), "^zembrok: cannot open a window \\([^\n]+\\)\n$");
}

}  // namespace
}  // namespace zembrok
